// The page's control over its own window.
#pragma once
#include <optional>
#include <string_view>

#include "framework/app.hpp"
#include "framework/runtime.hpp"

namespace velun {

enum class WindowOp { Size, Close, Front, Framed, Frameless, Maximize, Fullscreen };

// Exact, case-sensitive match of the operation word.
std::optional<WindowOp> parse_window_op(std::string_view op);
// 1280 x 800 by default, held within 320 x 240 .. 7680 x 4320.
fw::LogicalSize window_ctl_size(std::optional<double> width, std::optional<double> height);
fw::Status run_window_op(const fw::Window& window, WindowOp op, fw::LogicalSize size);

fw::rt::Task<void> velun_window_ctl(fw::Invoke call);

}  // namespace velun
