#include "main/gate.hpp"

#include <unistd.h>
#include <cerrno>
#include <climits>

#include <velun/settings.hpp>

#include "main/child_process.hpp"
#include "main/own_page.hpp"

namespace velun {

namespace {

fw::Result<std::string> own_executable() {
    std::string buf(PATH_MAX, '\0');
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fw::fail(os_error_text(errno));
    buf.resize(static_cast<std::size_t>(n));
    return buf;
}

}  // namespace

fw::Result<fw::json> velun_gate_open(const fw::Window& window, const fw::AccessContext& caller) {
    if (!is_own_panel_page(window, caller)) return fw::fail("gate: not the application's own page");
    if (auto st = window.show(); !st) return fw::fail(std::move(st).error());
    return fw::json(nullptr);
}

fw::Result<fw::json> velun_app_ready(const fw::Window& window, const fw::AccessContext& caller) {
    if (!is_own_panel_page(window, caller))
        return fw::fail("ready: not the application's own page");
    return fw::json(nullptr);
}

fw::Result<std::string> second_instance_url(std::string_view url) {
    auto panel = fw::Url::parse(settings::PANEL_START_URL);
    if (!panel) return fw::fail("velun_open_app_window: no panel address");
    auto page = fw::Url::parse(url);
    if (!page) return fw::fail("bad address");
    if (!is_https_on_host_of(*page, *panel)) return fw::fail("foreign host refused");
    return page->href();
}

fw::Result<fw::json> velun_open_app_window(std::string_view url) {
    auto page = second_instance_url(url);
    if (!page) return fw::fail(std::move(page).error());
    auto exe = own_executable();
    if (!exe) return fw::fail(std::move(exe).error());
    if (auto st = start_detached({*exe, *page}, ChildOutput::Inherit); !st)
        return fw::fail(std::move(st).error());
    return fw::json(nullptr);
}

}  // namespace velun
