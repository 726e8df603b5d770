// The event group: page listeners and page-sent events.
#include <algorithm>
#include <string>

#include "plugin_args.hpp"

namespace fw::plugin {
namespace {

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '/' || c == ':' || c == '_';
    });
}

// The event name of a call, checked; answers the call itself when it is unusable.
std::optional<std::string> event_arg(const Invoke& call) {
    auto name = arg_text(call, "event");
    if (!name) {
        call.resolver.reject(name.error());
        return std::nullopt;
    }
    if (!valid_event_name(*name)) {
        call.resolver.reject(
            "invalid event name: only alphanumeric characters, '-', '/', ':' and "
            "'_' are allowed");
        return std::nullopt;
    }
    return *name;
}

json payload_arg(const Invoke& call) {
    auto v = arg_value(call, "payload");
    return v && *v ? **v : json(nullptr);
}

}  // namespace

void register_event_plugin(Group& g) {
    g.add("listen", [](Invoke&& call) {
        // Events are delivered to the top frame's page; ids of a frame's listeners would
        // land on the top frame's callbacks.
        if (!call.acl.top_frame) return call.resolver.reject("events reach the top frame only");
        auto event = event_arg(call);
        if (!event) return;
        auto id = arg_opt_u64(call, "handler");
        if (!id) return call.resolver.reject(id.error());
        if (!*id || **id > 0xffffffffu) return call.resolver.reject("invalid event handler id");
        auto& ws = *call.message.window.shared();
        if (!ws.webview) return call.resolver.reject(WINDOW_NOT_FOUND);
        auto& ids = ws.event_listeners[*event];
        auto handler = std::uint32_t(**id);
        if (std::find(ids.begin(), ids.end(), handler) == ids.end()) ids.push_back(handler);
        call.resolver.resolve(handler);
    });
    g.add("unlisten", [](Invoke&& call) {
        auto event = event_arg(call);
        if (!event) return;
        auto id = arg_opt_u64(call, "eventId");
        if (!id) return call.resolver.reject(id.error());
        auto& ws = *call.message.window.shared();
        auto it = ws.event_listeners.find(*event);
        if (it != ws.event_listeners.end() && *id) {
            auto& ids = it->second;
            ids.erase(std::remove(ids.begin(), ids.end(), std::uint32_t(**id)), ids.end());
            // A page may listen to ever new names; a name nobody listens to takes no room.
            if (ids.empty()) ws.event_listeners.erase(it);
        }
        call.resolver.resolve(nullptr);
    });
    g.add("emit", [](Invoke&& call) {
        auto event = event_arg(call);
        if (!event) return;
        emit_event(call.message.app(), {}, *event, payload_arg(call));
        call.resolver.resolve(nullptr);
    });
    g.add("emit_to", [](Invoke&& call) {
        auto event = event_arg(call);
        if (!event) return;
        // The target is a label, or an object naming one.
        auto target = arg_value(call, "target");
        std::string label;
        if (target && *target) {
            const json& t = **target;
            if (t.is_string())
                label = t.get<std::string>();
            else if (t.is_object() && t.contains("label") && t["label"].is_string())
                label = t["label"].get<std::string>();
        }
        if (label.empty()) return call.resolver.reject("emit_to needs a target label");
        emit_event(call.message.app(), label, *event, payload_arg(call));
        call.resolver.resolve(nullptr);
    });
}

}  // namespace fw::plugin
