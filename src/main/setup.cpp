#include "main/setup.hpp"

#include <cstdio>

#include "main/boot_lang.hpp"
#include "main/init_script.hpp"
#include "main/permission_gate.hpp"
#include "main/update.hpp"
#include "signin/triggers.hpp"
#include "signin_session.hpp"
#include "signin_switch.hpp"

namespace velun {

namespace {

bool begins_with_http(std::string_view s) {
    return s.size() >= 4 && s.substr(0, 4) == "http";
}

}  // namespace

void enable_webrtc_media(WebKitWebView* webview) {
    WebKitSettings* settings = webkit_web_view_get_settings(webview);
    if (settings == nullptr) return;
    webkit_settings_set_enable_webrtc(settings, TRUE);
    webkit_settings_set_enable_media_stream(settings, TRUE);
}

fw::Status setup_app(fw::App& app, const SetupHook& hook) {
    // Before any window, so no update command can run without its slot.
    app.manage_in_place<UpdateSlot>();

    std::string url_to_load;
    if (shared_signin_enabled()) {
        url_to_load = start_shared_session(hook.start_url);
    } else {
        std::fputs("[velun-signin] start: off\n", stderr);
        url_to_load = hook.start_url;
    }

    fw::WebviewUrl page = fw::WebviewUrl::from_app("index.html");
    if (begins_with_http(url_to_load)) {
        auto parsed = fw::Url::parse(url_to_load);
        if (!parsed) return fw::fail("invalid start address");
        page = fw::WebviewUrl::from_external(std::move(parsed).value());
    }

    auto window = fw::WindowBuilder(app, "main", std::move(page))
                      .title(hook.title)
                      .inner_size(1280, 800)
                      .min_inner_size(480, 360)
                      .maximized(true)
                      .visible(true)
                      .initialization_script(main_init_script(hook.start_url, boot_language()))
                      .drag_drop_enabled(false)
                      .build();
    if (!window) return fw::fail(std::move(window).error());

    // Delivery failures leave the window usable without the feature.
    (void)window->with_webview(enable_webrtc_media);
    if (begins_with_http(hook.start_url)) {
        PermissionGate gate = PermissionGate::from_start_url(hook.start_url);
        (void)window->with_webview(
            [gate](WebKitWebView* webview) { connect_permission_request(webview, gate); });
    }

    if (shared_signin_enabled()) {
        if (auto st = install_signout_triggers(app, *window, hook.start_url); !st) return st;
    }
    return {};
}

}  // namespace velun
