#include "main/permission_gate.hpp"

#include "framework/url.hpp"

namespace velun {

PermissionGate PermissionGate::from_start_url(std::string_view start_url) {
    PermissionGate gate;
    auto url = fw::Url::parse(start_url);
    if (url && url->has_host()) gate.host = std::string(url->host());
    return gate;
}

bool PermissionGate::allows(const char* page_uri, bool location_or_media) const {
    if (page_uri == nullptr) return false;
    auto url = fw::Url::parse(page_uri);
    if (!url || !url->has_host()) return false;
    if (!host || url->host() != *host) return false;
    return location_or_media;
}

gboolean on_permission_request(WebKitWebView* webview, WebKitPermissionRequest* request,
                               gpointer gate) {
    GType type = G_OBJECT_TYPE(request);
    bool location_or_media = g_type_is_a(type, webkit_geolocation_permission_request_get_type()) ||
                             g_type_is_a(type, webkit_user_media_permission_request_get_type());
    // The top-level page decides, also for a request from a sub-frame.
    const char* uri = webkit_web_view_get_uri(webview);
    if (static_cast<const PermissionGate*>(gate)->allows(uri, location_or_media))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

void connect_permission_request(WebKitWebView* webview, const PermissionGate& gate) {
    g_signal_connect_data(
        webview, "permission-request", G_CALLBACK(on_permission_request), new PermissionGate(gate),
        [](gpointer data, GClosure*) { delete static_cast<PermissionGate*>(data); },
        GConnectFlags(0));
}

}  // namespace velun
