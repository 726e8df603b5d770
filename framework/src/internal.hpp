// Shared internals of the window layer: the application, window and resolver records that
// the public handles point to, and the main-thread helpers every operation goes through.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework/app.hpp"
#include "plugin.hpp"

namespace fw {

// The layer's own scheme for app-local pages; only this host counts as app-local.
inline constexpr const char* APP_SCHEME = "velun-app";
inline constexpr const char* APP_HOST = "localhost";
// The script-message channel the page API posts calls to.
inline constexpr const char* IPC_HANDLER = "__velun_ipc";

bool on_main_thread();

namespace detail {

struct AppShared {
    AppContext ctx;
    InvokeHandler invoke;
    SetupFn setup;
    WebKitWebContext* web_context = nullptr;  // process-wide, not owned here

    std::mutex mu;  // guards windows, state
    std::map<std::string, std::shared_ptr<WindowShared>> windows;
    std::map<std::type_index, std::shared_ptr<void>> state;

    plugin::Registry plugins;
    plugin::ResourceTable resources;

    GMainLoop* loop = nullptr;
    std::atomic<bool> loop_running{false};
    std::atomic<bool> exit_requested{false};
    std::atomic<int> exit_status{0};
    bool had_window = false;  // main thread

    ~AppShared();
};

struct WindowShared {
    std::string label;
    std::shared_ptr<AppShared> app;
    // Main thread only; null once the window is destroyed.
    GtkWindow* window = nullptr;
    WebKitWebView* webview = nullptr;
    std::atomic<bool> alive{true};
    std::string page_key;  // the secret only the top frame's script holds
    // Address of the document the web view shows: set at commit, so that a page that merely
    // started loading another address never acts with that address's rights.
    std::string page_uri;
    bool native_drag_drop = true;
    std::vector<WindowEventListener> listeners;                         // main thread
    std::map<std::string, std::vector<std::uint32_t>> event_listeners;  // event -> ids
    int last_x = INT32_MIN, last_y = INT32_MIN, last_w = -1, last_h = -1;
    // A resize not yet confirmed by the window system; centring goes by it, since
    // gtk_window_get_size answers the old size until then.
    int pending_w = -1, pending_h = -1;
};

struct ResolverShared {
    std::atomic<bool> done{false};
    std::string command;
    WebKitScriptMessageReply* reply = nullptr;  // owned reference, released on the main thread
    JSCContext* context = nullptr;              // owned reference
    ~ResolverShared();
};

// Posts `fn` to the main context and waits for it; runs it directly on the main thread.
// Fails when the event loop is not running (nobody would ever pick the work up).
template <class R>
Result<R> run_on_main(AppShared& app, std::function<Result<R>()> fn);

void post_to_main(std::function<void()> fn);

// Connects `cb` to `signal` of `instance` with a weak reference to the owner; the handler
// goes away with the instance and sees a null owner once the owner is gone.
template <class Owner>
struct WeakData {
    std::weak_ptr<Owner> owner;
    static void destroy(gpointer p, GClosure*) { delete static_cast<WeakData*>(p); }
};
template <class Owner>
gulong connect_weak(gpointer instance, const char* signal, GCallback cb,
                    const std::shared_ptr<Owner>& owner) {
    return g_signal_connect_data(instance, signal, cb, new WeakData<Owner>{owner},
                                 &WeakData<Owner>::destroy, GConnectFlags(0));
}
template <class Owner>
std::shared_ptr<Owner> owner_of(gpointer data) {
    return static_cast<WeakData<Owner>*>(data)->owner.lock();
}

// Called by the window layer.
void window_destroyed(const std::shared_ptr<WindowShared>& w);
void install_ipc(WebKitUserContentManager* ucm, const std::shared_ptr<WindowShared>& w);
// `payload` is JSON text, so that a caller can fix the order of its keys.
void dispatch_event_js(WindowShared& w, const std::string& event, const std::string& payload);
WebKitWebContext* shared_web_context(const AppShared& first_app);
void set_scheme_app(const std::shared_ptr<AppShared>& app);
std::string page_api_wrapper(std::string_view script, bool top_frame, const std::string& key);

}  // namespace detail

// Never throw: invalid UTF-8 is replaced.
std::string json_text(const json& v);
std::string ordered_json_text(const nlohmann::ordered_json& v);

template <class R>
Result<R> detail::run_on_main(AppShared& app, std::function<Result<R>()> fn) {
    if (on_main_thread()) return fn();
    if (!app.loop_running.load()) return fail("event loop not running");
    struct Job {
        std::function<Result<R>()> fn;
        std::promise<Result<R>> done;
        bool ran = false;
    };
    auto* job = new Job{std::move(fn), {}, false};
    auto fut = job->done.get_future();
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto* j = static_cast<Job*>(p);
            j->ran = true;
            j->done.set_value(j->fn());
            return G_SOURCE_REMOVE;
        },
        job,
        [](gpointer p) {
            auto* j = static_cast<Job*>(p);
            if (!j->ran) j->done.set_value(fail("event loop not running"));
            delete j;
        });
    return fut.get();
}

}  // namespace fw
