#include "main/open_window.hpp"

#include <algorithm>

#include <velun/settings.hpp>

#include "framework/args.hpp"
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
    auto url = fw::arg_text(call, "url");
    if (!url) {
        call.resolver.reject(std::move(url).error());
        co_return;
    }
    auto width = fw::arg_opt_number(call, "width");
    if (!width) {
        call.resolver.reject(std::move(width).error());
        co_return;
    }
    auto height = fw::arg_opt_number(call, "height");
    if (!height) {
        call.resolver.reject(std::move(height).error());
        co_return;
    }
    auto label = fw::arg_opt_text(call, "label");
    if (!label) {
        call.resolver.reject(std::move(label).error());
        co_return;
    }
    auto title = fw::arg_opt_text(call, "title");
    if (!title) {
        call.resolver.reject(std::move(title).error());
        co_return;
    }
    auto page = checked_secondary_url(*url);
    if (!page) {
        call.resolver.reject(std::move(page).error());
        co_return;
    }
    auto st = open_or_raise(app, *page, secondary_window_size(*width, *height),
                            secondary_window_label(*label), *title);
    if (st)
        call.resolver.resolve(nullptr);
    else
        call.resolver.reject(std::move(st).error());
}

}  // namespace velun
