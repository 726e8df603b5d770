#include "main/open_window.hpp"

#include <algorithm>

#include <velun/settings.hpp>

#include "framework/args.hpp"
#include "main/call_reply.hpp"
#include "main/init_script.hpp"
#include "main/own_page.hpp"
#include "main/title.hpp"

namespace velun {

namespace {

constexpr std::size_t MAX_LABEL = 48;

bool is_label_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

fw::Status open_or_raise(const fw::App& app, const fw::Url& page, fw::LogicalSize size,
                         const std::string& label, const std::optional<std::string>& title) {
    if (auto existing = app.get_window(label)) {
        (void)existing->show();
        (void)existing->focus();
        return {};
    }
    auto window = fw::WindowBuilder(app, label, fw::WebviewUrl::from_external(page))
                      .title(default_window_title(title))
                      .inner_size(size.width, size.height)
                      .focused(true)
                      .initialization_script(secondary_init_script())
                      .build();
    if (!window) return fw::fail(std::move(window).error());
    (void)window->focus();
    return {};
}

}  // namespace

std::string secondary_window_label(const std::optional<std::string>& wished) {
    std::string label;
    if (wished) {
        for (char c : *wished) {
            if (label.size() == MAX_LABEL) break;
            if (is_label_char(c)) label.push_back(c);
        }
    }
    return label.empty() ? std::string(DEFAULT_SECONDARY_LABEL) : label;
}

fw::LogicalSize secondary_window_size(std::optional<double> width, std::optional<double> height) {
    return {std::clamp(width.value_or(1280.0), 480.0, 7680.0),
            std::clamp(height.value_or(800.0), 360.0, 4320.0)};
}

fw::Result<fw::Url> checked_secondary_url(std::string_view url) {
    auto panel = fw::Url::parse(settings::PANEL_START_URL);
    if (!panel) return fw::fail("velun_open_window: no panel address");
    auto page = fw::Url::parse(url);
    if (!page) return fw::fail("velun_open_window: bad address");
    if (!is_https_on_host_of(*page, *panel))
        return fw::fail("velun_open_window: foreign host refused");
    return page;
}

fw::rt::Task<void> velun_open_window(fw::Invoke call) {
    const fw::App app = call.message.app();
    std::string url;
    if (!read_arg(call, fw::take_arg_text(call, "url"), url)) co_return;
    std::optional<double> width;
    if (!read_arg(call, fw::arg_opt_number(call, "width"), width)) co_return;
    std::optional<double> height;
    if (!read_arg(call, fw::arg_opt_number(call, "height"), height)) co_return;
    std::optional<std::string> label;
    if (!read_arg(call, fw::arg_opt_text(call, "label"), label)) co_return;
    std::optional<std::string> title;
    if (!read_arg(call, fw::arg_opt_text(call, "title"), title)) co_return;
    auto page = checked_secondary_url(url);
    if (!page) {
        call.resolver.reject(std::move(page).error());
        co_return;
    }
    auto st = open_or_raise(app, *page, secondary_window_size(width, height),
                            secondary_window_label(label), title);
    answer(call, std::move(st));
}

}  // namespace velun
