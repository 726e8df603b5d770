// The app group: what a page may ask about the application, and app-level listeners.
//
// Arguments: register_listener {event, handler} answers the handler id;
// remove_listener {event, handler} answers null.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "plugin_args.hpp"

namespace fw::plugin {
namespace {

// The window layer's own version, reported beside the application's.
constexpr const char* FRAMEWORK_VERSION = "1.0.0";

// Page handlers registered for app-level events, by window label and event name.
struct AppListeners {
    std::mutex mu;
    std::map<std::string, std::map<std::string, std::vector<std::uint32_t>>> by_window;
};

AppListeners& listeners(const App& app) {
    return app.manage_in_place<AppListeners>();
}

// An installed package lives under /usr; a build run from its tree is no bundle at all.
json bundle_type() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return nullptr;
    std::string exe(buf, size_t(n));
    if (exe.rfind("/usr/", 0) == 0) return "deb";
    return nullptr;
}

struct ListenerArgs {
    std::string event;
    std::uint32_t handler;
};

Result<ListenerArgs> listener_args(const Invoke& call) {
    auto event = arg_text(call, "event");
    if (!event) return fail(std::move(event).error());
    if (event->empty()) return fail(bad_arg(call, "event", "the event name must not be empty"));
    auto handler = arg_rid(call, "handler");
    if (!handler) return fail(std::move(handler).error());
    return ListenerArgs{*event, *handler};
}

}  // namespace

void register_app_plugin(Group& g) {
    g.add("name",
          [](Invoke&& call) { call.resolver.resolve(call.message.app().context().package.name); });
    g.add("version", [](Invoke&& call) {
        call.resolver.resolve(call.message.app().context().package.version.to_string());
    });
    g.add("identifier", [](Invoke&& call) {
        call.resolver.resolve(call.message.app().context().config.identifier);
    });
    g.add("framework_version", [](Invoke&& call) { call.resolver.resolve(FRAMEWORK_VERSION); });
    g.add("bundle_type", [](Invoke&& call) { call.resolver.resolve(bundle_type()); });
    g.add("supports_multiple_windows", [](Invoke&& call) { call.resolver.resolve(true); });
    g.add("register_listener", [](Invoke&& call) {
        auto a = listener_args(call);
        if (!a) return call.resolver.reject(a.error());
        auto& reg = listeners(call.message.app());
        std::lock_guard lock(reg.mu);
        auto& ids = reg.by_window[call.message.window.label()][a->event];
        if (std::find(ids.begin(), ids.end(), a->handler) == ids.end()) ids.push_back(a->handler);
        call.resolver.resolve(a->handler);
    });
    g.add("remove_listener", [](Invoke&& call) {
        auto a = listener_args(call);
        if (!a) return call.resolver.reject(a.error());
        auto& reg = listeners(call.message.app());
        std::lock_guard lock(reg.mu);
        auto& events = reg.by_window[call.message.window.label()];
        auto it = events.find(a->event);
        if (it == events.end() ||
            std::find(it->second.begin(), it->second.end(), a->handler) == it->second.end())
            return call.resolver.reject("no listener " + std::to_string(a->handler) +
                                        " for app event " + a->event);
        it->second.erase(std::remove(it->second.begin(), it->second.end(), a->handler),
                         it->second.end());
        call.resolver.resolve(nullptr);
    });
}

}  // namespace fw::plugin
