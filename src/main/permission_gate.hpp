// Answers of the main window's web view to pages asking for powerful features.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace velun {

struct PermissionGate {
    // Host of the start URL; absent when it does not parse or has none.
    std::optional<std::string> host;

    static PermissionGate from_start_url(std::string_view start_url);
    // Location and camera or microphone, only for the start URL's host; nothing else.
    bool allows(const char* page_uri, bool location_or_media) const;
};

void connect_permission_request(WebKitWebView* webview, const PermissionGate& gate);
gboolean on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request,
                               gpointer gate);

}  // namespace velun
