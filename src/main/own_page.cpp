#include "main/own_page.hpp"

#include <velun/settings.hpp>

namespace velun {

bool is_https_on_host_of(const fw::Url& url, const fw::Url& panel) {
    return url.scheme() == "https" && url.has_host() && url.host() == panel.host();
}

bool is_own_panel_page(const fw::Window& window, const fw::AccessContext& caller) {
    // A frame inside the panel page is another page, whatever the window shows.
    if (!caller.top_frame) return false;
    auto panel = fw::Url::parse(settings::PANEL_START_URL);
    if (!panel) return false;
    // The page that made the call, as the engine stamped it: by the time a task body asks,
    // the window may already show the panel page in place of the caller.
    if (caller.app_local || !caller.page_url || !is_https_on_host_of(*caller.page_url, *panel))
        return false;
    auto current = window.url();
    if (!current) return false;
    if (!is_https_on_host_of(*current, *panel)) return false;
    // Looked at last, after the URL query, as the guarded commands expect.
    return window.label() == "main";
}

}  // namespace velun
