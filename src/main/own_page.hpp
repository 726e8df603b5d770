// Whether a page belongs to the panel: the test every guarded command asks.
#pragma once
#include "framework/app.hpp"
#include "framework/url.hpp"

namespace velun {

// https on the host of the panel start URL; any port, path, query or fragment.
bool is_https_on_host_of(const fw::Url& url, const fw::Url& panel);
// The window "main" showing an https page of the panel host, called by that page itself:
// the call's own frame is the top frame and its document is an https page of the panel host.
bool is_own_panel_page(const fw::Window& window, const fw::AccessContext& caller);

}  // namespace velun
