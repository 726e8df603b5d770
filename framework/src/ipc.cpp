// Page calls: the script-message handler, the access check, routing and the one-shot reply.
#include <jsc/jsc.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "framework/acl.hpp"
#include "internal.hpp"

namespace fw {
namespace detail {
namespace {

// Hands the text of a string property to `use` where JavaScriptCore put it (argument text
// can be megabytes); false when the property is missing or not a string.
template <class F>
bool with_string_prop(JSCValue* obj, const char* name, F use) {
    JSCValue* v = jsc_value_object_get_property(obj, name);
    const bool found = v && jsc_value_is_string(v);
    if (found) {
        std::unique_ptr<char, decltype(&g_free)> s(jsc_value_to_string(v), &g_free);
        use(s ? s.get() : "");
    }
    if (v) g_object_unref(v);
    return found;
}

std::optional<std::string> string_prop(JSCValue* obj, const char* name) {
    std::optional<std::string> out;
    with_string_prop(obj, name, [&](const char* s) { out = s; });
    return out;
}

std::optional<json> json_prop(JSCValue* obj, const char* name) {
    std::optional<json> out;
    with_string_prop(obj, name, [&](const char* s) { out = json::parse(s, nullptr, false); });
    return out;
}

// The page sends a byte payload as base64 text under "bytes".
std::optional<Result<std::vector<std::uint8_t>>> bytes_prop(JSCValue* obj) {
    auto text = string_prop(obj, "bytes");
    if (!text) return std::nullopt;
    auto valid = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '+' || c == '/' || c == '=';
    };
    if (text->size() % 4 != 0 || !std::all_of(text->begin(), text->end(), valid))
        return Result<std::vector<std::uint8_t>>(fail("invalid IPC byte payload"));
    gsize size = 0;
    guchar* data = g_base64_decode(text->c_str(), &size);
    std::vector<std::uint8_t> out(data, data + size);
    g_free(data);
    return Result<std::vector<std::uint8_t>>(std::move(out));
}

void send_reply(WebKitScriptMessageReply* reply, JSCContext* ctx, const std::string& text) {
    if (reply && ctx) {
        JSCValue* v = jsc_value_new_string(ctx, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
    }
    if (reply) webkit_script_message_reply_unref(reply);
    if (ctx) g_object_unref(ctx);
}

// Replies on the main thread, at once when already there.
void reply_on_main(WebKitScriptMessageReply* reply, JSCContext* ctx, std::string text) {
    auto finish = [reply, ctx, text = std::move(text)] { send_reply(reply, ctx, text); };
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

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
    auto rs = std::make_shared<ResolverShared>();
    rs->reply = webkit_script_message_reply_ref(reply);
    rs->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    Resolver res(rs);
    try {
        auto w = owner_of<WindowShared>(data);
        if (!w || !w->webview) {
            res.reject(WINDOW_NOT_FOUND);
            return TRUE;
        }
        std::optional<std::string> cmd =
            jsc_value_is_object(value) ? string_prop(value, "cmd") : std::nullopt;
        if (!cmd) {
            res.reject("invalid IPC message");
            return TRUE;
        }
        rs->command = *cmd;
        // Only the top frame's script holds the key: a sub-frame never acts as the page.
        auto key = string_prop(value, "key");
        if (!key || w->page_key.empty() || *key != w->page_key) {
            res.reject(acl_refusal(*cmd));
            return TRUE;
        }

        auto url = Url::parse(w->page_uri);
        if (!url) {
            res.reject(acl_refusal(*cmd));
            return TRUE;
        }
        bool app_local = url->scheme() == APP_SCHEME && url->host() == APP_HOST;
        CallOrigin origin{w->label, w->label, app_local, app_local ? nullptr : &*url};
        Status admitted = check_access(w->app->ctx.access, *cmd, origin);
        if (!admitted) {
            res.reject(admitted.error());
            return TRUE;
        }

        Payload payload = json::object();
        if (auto bytes = bytes_prop(value)) {
            if (!*bytes) {
                res.reject(bytes->error());
                return TRUE;
            }
            payload = std::move(**bytes);
        } else if (auto parsed = json_prop(value, "json")) {
            if (parsed->is_discarded()) {
                res.reject("invalid IPC arguments");
                return TRUE;
            }
            payload = std::move(*parsed);
        }

        AccessContext acl{app_local, app_local ? std::nullopt : std::optional<Url>(*url)};
        Invoke call{InvokeMessage{*cmd, std::move(payload), Window(w)}, res, std::move(acl)};
        route(w->app, std::move(call));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "page call failed: %s\n", e.what());
        res.reject("internal error");
    } catch (...) {
        res.reject("internal error");
    }
    return TRUE;
}

}  // namespace

ResolverShared::~ResolverShared() {
    if (!reply) return;
    // Nobody answered: the page still gets an error instead of a silent undefined.
    reply_on_main(reply, context,
                  json_text({{"err", "command " + command + " ended without an answer"}}));
}

void install_ipc(WebKitUserContentManager* ucm, const std::shared_ptr<WindowShared>& w) {
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, IPC_HANDLER,
                                                                           nullptr);
    std::string signal = std::string("script-message-with-reply-received::") + IPC_HANDLER;
    connect_weak(ucm, signal.c_str(), G_CALLBACK(on_message), w);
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

std::string page_api_wrapper(std::string_view script, bool top_frame, const std::string& key) {
    std::string out = "(function(){\n'use strict';\n";
    // Sub-frames get the API without the key; the top frame gets its own copy with it.
    if (!top_frame) out += "if (window.top === window) return;\n";
    out += "const __velun_key = \"" + key + "\";\n";
    out += "const __velun_handler = \"" + std::string(IPC_HANDLER) + "\";\n";
    out += script;
    out += "\n})();\n";
    return out;
}

}  // namespace detail

// ---- Resolver -----------------------------------------------------------------------------

namespace {
void answer(const std::shared_ptr<detail::ResolverShared>& s, std::string text) {
    auto* r = std::exchange(s->reply, nullptr);
    auto* c = std::exchange(s->context, nullptr);
    detail::reply_on_main(r, c, std::move(text));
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
