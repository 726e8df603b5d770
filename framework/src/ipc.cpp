// Page calls: the message of the page-call extension, the access check, routing and the
// one-shot reply.
#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "framework-internal/internal.hpp"
#include "framework-internal/ipc_names.hpp"
#include "framework/acl.hpp"
#include "framework/payload.hpp"

namespace fw {
namespace detail {
namespace {

// The payload of a call as the extension sends it: bytes, without a terminating zero.
std::string_view bytes_view(GVariant* v) {
    gsize size = 0;
    const void* data = g_variant_get_fixed_array(v, &size, 1);
    return {static_cast<const char*>(data), size};
}

// The page sends a byte payload as base64 text.
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
    auto valid = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/' || c == '=';
    };
    if (text.size() % 4 != 0 || !std::all_of(text.begin(), text.end(), valid))
        return fail("invalid IPC byte payload");
    // The decoder asks for three bytes of room beyond the decoded size.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    gint state = 0;
    guint save = 0;
    out.resize(g_base64_decode_step(text.data(), text.size(), out.data(), &state, &save));
    return out;
}

// Takes the call's reference to `message`.
void send_reply(WebKitUserMessage* message, const std::string& text) {
    if (!message) return;
    g_autoptr(WebKitUserMessage) owned = message;
    webkit_user_message_send_reply(
        owned, webkit_user_message_new(REPLY_MESSAGE, g_variant_new_string(text.c_str())));
}

// Replies on the main thread, at once when already there.
void reply_on_main(WebKitUserMessage* message, std::string text) {
    auto finish = [message, text = std::move(text)] { send_reply(message, text); };
    if (on_main_thread())
        finish();
    else
        post_to_main(std::move(finish));
}

void route(const std::shared_ptr<AppShared>& app, Invoke&& call) {
    const std::string key = call.message.command;
    Resolver res = call.resolver;
    constexpr std::string_view prefix = "plugin:";
    if (key.rfind(prefix, 0) == 0) {
        std::string_view rest = std::string_view(key).substr(prefix.size());
        auto bar = rest.find('|');
        std::string_view group = rest.substr(0, bar);
        std::string_view command = bar == std::string_view::npos ? "" : rest.substr(bar + 1);
        const plugin::Group* g = app->plugins.find(group);
        if (!g) return res.reject("plugin " + std::string(group) + " not found");
        const plugin::Command* body = g->find(command);
        if (!body) return res.reject(key + " is not implemented");
        (*body)(std::move(call));
        return;
    }
    bool taken = app->invoke ? app->invoke(std::move(call)) : false;
    if (!taken) res.reject("Command " + key + " not found");
}

// One call of a page: (is-top-frame, address of the calling frame's document, command,
// "json" or "bytes", payload). The address comes from the engine, never from the page.
gboolean take_call(WebKitUserMessage* message, gpointer data) {
    const char* name = webkit_user_message_get_name(message);
    if (!name || std::string_view(name) != CALL_MESSAGE) return FALSE;
    auto rs = std::make_shared<ResolverShared>();
    rs->message = WEBKIT_USER_MESSAGE(g_object_ref(message));
    Resolver res(rs);
    auto w = owner_of<WindowShared>(data);
    if (!w || !w->webview) {
        res.reject(WINDOW_NOT_FOUND);
        return TRUE;
    }
    GVariant* params = webkit_user_message_get_parameters(message);
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(bsssay)"))) {
        res.reject("invalid IPC message");
        return TRUE;
    }
    gboolean top_frame = FALSE;
    const char *frame_uri = nullptr, *cmd = nullptr, *kind = nullptr;
    g_variant_get_child(params, 0, "b", &top_frame);
    g_variant_get_child(params, 1, "&s", &frame_uri);
    g_variant_get_child(params, 2, "&s", &cmd);
    g_variant_get_child(params, 3, "&s", &kind);
    rs->command = cmd;

    // Each frame is judged by its own document: about:blank, srcdoc and data: documents
    // have no address of their own, nor has one on an opaque origin; all are refused.
    auto url = Url::parse(frame_uri);
    if (!url) {
        res.reject(acl_refusal(cmd));
        return TRUE;
    }
    bool app_local = url->scheme() == APP_SCHEME && url->host() == APP_HOST;
    CallOrigin origin{w->label, w->label, app_local, app_local ? nullptr : &*url};
    Status admitted = check_access(w->app->ctx.access, cmd, origin);
    if (!admitted) {
        res.reject(admitted.error());
        return TRUE;
    }

    g_autoptr(GVariant) body = g_variant_get_child_value(params, 4);
    std::string_view text = bytes_view(body);
    Payload payload = json::object();
    if (std::string_view(kind) == "bytes") {
        auto bytes = decode_base64(text);
        if (!bytes) {
            res.reject(bytes.error());
            return TRUE;
        }
        payload = std::move(*bytes);
    } else {
        std::optional<json> parsed = parse_payload_json(text);
        if (!parsed) {
            res.reject("invalid IPC arguments");
            return TRUE;
        }
        payload = std::move(*parsed);
    }

    AccessContext acl{app_local, app_local ? std::nullopt : std::optional<Url>(*url),
                      bool(top_frame)};
    Invoke call{InvokeMessage{cmd, std::move(payload), Window(w)}, res, std::move(acl)};
    route(w->app, std::move(call));
    return TRUE;
}

// A command body, plugin or handler that throws has failed in a way nobody expected.
gboolean on_call(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
    return at_c_boundary("a page call", [&] { return take_call(message, data); });
}

}  // namespace

ResolverShared::~ResolverShared() {
    if (!message) return;
    // Nobody answered: the page still gets an error instead of a silent undefined.
    reply_on_main(message, json_text({{"err", "command " + command + " ended without an answer"}}));
}

void install_ipc(WebKitWebView* webview, const std::shared_ptr<WindowShared>& w) {
    connect_weak(webview, "user-message-received", G_CALLBACK(on_call), w);
}

void dispatch_event_js(WindowShared& w, const std::string& event, const std::string& payload) {
    if (!w.webview) return;
    auto it = w.event_listeners.find(event);
    if (it == w.event_listeners.end() || it->second.empty()) return;
    std::string msg = "{\"event\":" + json_text(event) + ",\"payload\":" + payload +
                      ",\"ids\":" + json_text(it->second) + "}";
    std::string js = "window.__VELUN_FW_IPC__&&window.__VELUN_FW_IPC__.dispatch(" + msg + ")";
    webkit_web_view_evaluate_javascript(w.webview, js.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

std::string page_api_wrapper(std::string_view script) {
    std::string out = "(function(){\n'use strict';\n";
    out += "const __velun_post = \"" + std::string(POST_FUNCTION) + "\";\n";
    out += script;
    out += "\n})();\n";
    return out;
}

}  // namespace detail

// ---- Resolver -----------------------------------------------------------------------------

namespace {
void answer(const std::shared_ptr<detail::ResolverShared>& s, std::string text) {
    detail::reply_on_main(std::exchange(s->message, nullptr), std::move(text));
}
}  // namespace

void Resolver::resolve(json value) const {
    if (!s_ || s_->done.exchange(true)) return;
    answer(s_, json_text({{"ok", std::move(value)}}));
}

void Resolver::reject(std::string error) const {
    if (!s_ || s_->done.exchange(true)) return;
    answer(s_, json_text({{"err", std::move(error)}}));
}

bool Resolver::answered() const {
    return !s_ || s_->done.load();
}

}  // namespace fw
