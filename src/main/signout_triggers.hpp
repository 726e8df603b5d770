// The focus listener and watch thread that look for a sign-out made in another shell.
#pragma once
#include <string>

#include "framework/app.hpp"

namespace velun {

// Installs both triggers on window "main"; fails only when the watch thread cannot start
// ("failed to spawn thread").
fw::Status install_signout_triggers(fw::App& app, const fw::Window& main_window,
                                    const std::string& start_url);

}  // namespace velun
