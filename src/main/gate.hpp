// The panel page's gate and ready signals, and a second shell instance.
#pragma once
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace velun {

fw::Result<fw::json> velun_gate_open(const fw::Window& window, const fw::AccessContext& caller);
fw::Result<fw::json> velun_app_ready(const fw::Window& window, const fw::AccessContext& caller);
fw::Result<fw::json> velun_open_app_window(std::string_view url);

// The normalised page to hand a second instance, or the command's error text.
fw::Result<std::string> second_instance_url(std::string_view url);

}  // namespace velun
