#include "main/window_ctl.hpp"

#include <algorithm>
#include <utility>

#include "framework/args.hpp"
#include "main/call_reply.hpp"

namespace velun {

std::optional<WindowOp> parse_window_op(std::string_view op) {
    static constexpr std::pair<std::string_view, WindowOp> OPS[] = {
        {"size", WindowOp::Size},
        {"close", WindowOp::Close},
        {"front", WindowOp::Front},
        {"framed", WindowOp::Framed},
        {"frameless", WindowOp::Frameless},
        {"maximize", WindowOp::Maximize},
        {"fullscreen", WindowOp::Fullscreen},
    };
    for (const auto& [word, value] : OPS)
        if (word == op) return value;
    return std::nullopt;
}

fw::LogicalSize window_ctl_size(std::optional<double> width, std::optional<double> height) {
    return {std::clamp(width.value_or(1280.0), 320.0, 7680.0),
            std::clamp(height.value_or(800.0), 240.0, 4320.0)};
}

fw::Status run_window_op(const fw::Window& window, WindowOp op, fw::LogicalSize size) {
    switch (op) {
        case WindowOp::Size: {
            // Only the resize itself decides the answer; the rest is best effort.
            (void)window.set_fullscreen(false);
            (void)window.unmaximize();
            if (auto st = window.set_size(size); !st) return st;
            (void)window.center();
            return {};
        }
        case WindowOp::Close:
            return window.close();
        case WindowOp::Front:
            (void)window.show();
            return window.focus();
        case WindowOp::Framed:
            return window.set_decorations(true);
        case WindowOp::Frameless:
            return window.set_decorations(false);
        case WindowOp::Maximize:
            return window.maximize();
        case WindowOp::Fullscreen:
            return window.set_fullscreen(true);
    }
    return {};
}

fw::rt::Task<void> velun_window_ctl(fw::Invoke call) {
    const fw::Window& window = call.message.window;
    std::string op;
    if (!read_arg(call, fw::take_arg_text(call, "op"), op)) co_return;
    std::optional<double> width;
    if (!read_arg(call, fw::arg_opt_number(call, "width"), width)) co_return;
    std::optional<double> height;
    if (!read_arg(call, fw::arg_opt_number(call, "height"), height)) co_return;
    auto parsed = parse_window_op(op);
    if (!parsed) {
        call.resolver.reject("velun_window_ctl: unknown op");
        co_return;
    }
    auto st = run_window_op(window, *parsed, window_ctl_size(width, height));
    answer(call, std::move(st));
}

}  // namespace velun
