// The setup hook: runs once the event loop is up, before any window exists.
#pragma once
#include <string>

#include <webkit2/webkit2.h>

#include "framework/app.hpp"

namespace velun {

struct SetupHook {
    std::string title;
    std::string start_url;  // before any hand-off
};

fw::Status setup_app(fw::App& app, const SetupHook& hook);
void enable_webrtc_media(WebKitWebView* webview);

}  // namespace velun
