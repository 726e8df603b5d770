// The focus listener and watch thread that look for a sign-out made in another shell.
#pragma once
#include <string>

#include "framework/app.hpp"

namespace velun {

// Installs both triggers on window "main"; fails only when the watch thread cannot start
// ("failed to spawn thread").
fw::Status install_signout_triggers(fw::App& app, const fw::Window& main_window,
                                    const std::string& start_url);

struct SignoutCheckTarget {
    fw::Window window;
    std::string start_url;  // before any hand-off
};

// Runs the check whenever the window gains focus.
void main_window_event_listener(const SignoutCheckTarget& target, const fw::WindowEvent& event);
// Runs the check every 1.5 s until it answers false.
void signout_watch_loop(SignoutCheckTarget target);

}  // namespace velun
