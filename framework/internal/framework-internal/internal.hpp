// Shared internals of the window layer: the application, window and resolver records that
// the public handles point to, and the main-thread helpers every operation goes through.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "framework-internal/plugin.hpp"
#include "framework/app.hpp"

namespace fw {

// The layer's own scheme for app-local pages; only this host counts as app-local.
inline constexpr const char* APP_SCHEME = "velun-app";
inline constexpr const char* APP_HOST = "localhost";
// What a call on a window that is gone answers.
inline constexpr const char* WINDOW_NOT_FOUND = "window not found";

bool on_main_thread();

namespace detail {

// A reference held by a member, where g_autoptr cannot go.
template <auto Unref>
struct UnrefWith {
    template <class T>
    void operator()(T* p) const {
        Unref(p);
    }
};
using MainLoopRef = std::unique_ptr<GMainLoop, UnrefWith<g_main_loop_unref>>;
template <class T>
using ObjectRef = std::unique_ptr<T, UnrefWith<g_object_unref>>;

// Runs `f` where GLib, GTK or WebKit called in. Nothing may unwind through their C frames,
// and an exception that got this far was not expected by anyone: it stops the process with
// one line, instead of leaving state half-changed behind a process that looks healthy.
template <class F>
decltype(auto) at_c_boundary(const char* where, F&& f) noexcept {
    try {
        return f();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "internal failure in %s: %s\n", where, e.what());
    } catch (...) {
        std::fprintf(stderr, "internal failure in %s\n", where);
    }
    std::abort();
}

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

    MainLoopRef loop;
    std::atomic<bool> exit_requested{false};
    std::atomic<int> exit_status{0};
    bool had_window = false;  // main thread
};

struct WindowShared {
    std::string label;
    std::shared_ptr<AppShared> app;
    // Main thread only; null once the window is destroyed.
    GtkWindow* window = nullptr;
    WebKitWebView* webview = nullptr;
    std::atomic<bool> alive{true};
    // Address of the document the web view shows: set at commit, so that a page that merely
    // started loading another address never acts with that address's rights.
    std::string page_uri;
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
    WebKitUserMessage* message = nullptr;  // owned reference, answered on the main thread
    ~ResolverShared();
};

// Posts `fn` to the main context and waits for it; runs it directly on the main thread.
// Fails when the event loop is not running (nobody would ever pick the work up).
template <class R>
Result<R> run_on_main(std::function<Result<R>()> fn);

// Off the main thread: posts `start`, which gets a `done` to call on the main thread, now or
// later, and waits for that answer. Fails once the loop has ended without one.
template <class R>
Result<R> await_main(std::function<void(std::function<void(Result<R>)>)> start);

// Queues `fn` on the main context; it never runs on the calling thread, even while nobody
// iterates the context (before the loop started, after it ended).
void post_to_main(std::function<void()> fn);

// Work other threads wait for is only taken while an event loop runs. When a loop ends, the
// work queued until then is done and every thread still waiting is woken, so that nobody
// waits for work that no loop will finish.
struct MainGate {
    std::mutex mu;
    std::condition_variable cv;
    bool accepting = false;
    std::uint64_t loops_ended = 0;
};
MainGate& main_gate();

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
void install_ipc(WebKitWebView* webview, const std::shared_ptr<WindowShared>& w);
// `payload` is JSON text, so that a caller can fix the order of its keys.
void dispatch_event_js(WindowShared& w, const std::string& event, const std::string& payload);
// Where the page-call extension is: beside an installed program, else in the build folder.
Result<std::string> web_extensions_dir();
WebKitWebContext* shared_web_context(const AppShared& first_app, const std::string& ext_dir);
void set_scheme_app(const std::shared_ptr<AppShared>& app);
std::string page_api_wrapper(std::string_view script);

}  // namespace detail

// Never throw: invalid UTF-8 is replaced.
std::string json_text(const json& v);
std::string ordered_json_text(const nlohmann::ordered_json& v);

template <class R>
Result<R> detail::await_main(std::function<void(std::function<void(Result<R>)>)> start) {
    struct Job {
        std::optional<Result<R>> out;
        bool abandoned = false;  // the waiter gave up; the work must not start any more
    };
    auto job = std::make_shared<Job>();
    auto& gate = main_gate();
    std::unique_lock lock(gate.mu);
    if (!gate.accepting) return fail("event loop not running");
    const auto generation = gate.loops_ended;
    post_to_main([job, start = std::move(start)] {
        {
            std::lock_guard l(main_gate().mu);
            if (job->abandoned) return;
        }
        start([job](Result<R> r) {
            auto& gate = main_gate();
            std::lock_guard l(gate.mu);
            if (job->out.has_value()) return;
            job->out.emplace(std::move(r));
            gate.cv.notify_all();
        });
    });
    gate.cv.wait(lock, [&] { return job->out.has_value() || gate.loops_ended != generation; });
    if (!job->out.has_value()) {
        job->abandoned = true;
        return fail("event loop not running");
    }
    return std::move(*job->out);
}

template <class R>
Result<R> detail::run_on_main(std::function<Result<R>()> fn) {
    if (on_main_thread()) return fn();
    return await_main<R>([fn = std::move(fn)](std::function<void(Result<R>)> done) { done(fn()); });
}

}  // namespace fw
