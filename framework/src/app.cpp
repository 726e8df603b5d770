// Application builder, application handle and the main loop.
#include <cstdio>
#include <string>
#include <vector>

#include "framework-internal/internal.hpp"

namespace velun::embedded {
extern const std::string_view page_api_js;
}

namespace fw {
namespace {

// Holds the empty id until the first build() stores the calling thread. Atomic because
// on_main_thread() reads it from whatever thread asks.
std::atomic<std::thread::id> g_main_thread{};

}  // namespace

// Before the first build() the stored id belongs to no running thread, so this returns false for
// every caller.
bool on_main_thread() {
    return std::this_thread::get_id() == g_main_thread.load();
}

// The replace handler turns invalid UTF-8 into U+FFFD where the default one would throw. An indent
// of -1 keeps the text on one line.
std::string json_text(const json& v) {
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string ordered_json_text(const nlohmann::ordered_json& v) {
    return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

namespace detail {

MainGate& main_gate() {
    static MainGate gate;
    return gate;
}

// Queues `fn` for a later turn of the default main context, even when the caller is already on the
// main thread. The source owns the heap copy: its destroy notify deletes the job whether it ran or
// the source was dropped first.
void post_to_main(std::function<void()> fn) {
    // Not g_main_context_invoke: with the context unowned it would run `fn` right here.
    auto* job = new std::function<void()>(std::move(fn));
    g_autoptr(GSource) source = g_idle_source_new();
    // Idle sources start at a lower priority, so without this line steady default-priority events
    // could hold the job back.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
            detail::at_c_boundary("work for the main thread",
                                  [p] { (*static_cast<std::function<void()>*>(p))(); });
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    // The context takes its own reference here, so the autoptr may drop ours on return.
    g_source_attach(source, nullptr);
}

namespace {
void quit_loop(AppShared& app) {
    if (app.loop && g_main_loop_is_running(app.loop.get())) g_main_loop_quit(app.loop.get());
}
}  // namespace

// Erases the entry only if the label still maps to this very window; a newer window that reused
// the label stays registered.
void window_destroyed(const std::shared_ptr<WindowShared>& w) {
    auto& app = *w->app;
    bool none_left;
    {
        std::lock_guard lock(app.mu);
        auto it = app.windows.find(w->label);
        if (it != app.windows.end() && it->second == w) app.windows.erase(it);
        none_left = app.windows.empty();
    }
    // The last window gone ends the loop, unless an exit with its own status is under way.
    if (none_left && app.had_window && !app.exit_requested.exchange(true)) {
        // Reached only if the flag was still clear. After exit(3) has set it, closing the last
        // window skips this branch and run() still returns 3.
        app.exit_status = 0;
        quit_loop(app);
    }
}

}  // namespace detail

// ---- Builder ------------------------------------------------------------------------------

Builder& Builder::invoke_handler(InvokeHandler h) {
    invoke_ = std::move(h);
    return *this;
}

Builder& Builder::setup(SetupFn f) {
    setup_ = std::move(f);
    return *this;
}

// Moves the handler and the setup hook out of the builder, so a second build() on the same builder
// cannot count on having them.
Result<App> Builder::build(AppContext ctx) {
    // The first thread to build becomes the main thread; nothing here changes it later, so a build
    // from another thread fails at the next check.
    if (g_main_thread.load() == std::thread::id{}) g_main_thread = std::this_thread::get_id();
    if (!on_main_thread()) return fail("the application must be built on the main thread");
    if (!gtk_init_check(nullptr, nullptr)) return fail("failed to initialise GTK: no display");

    auto shared = std::make_shared<detail::AppShared>();
    shared->ctx = std::move(ctx);
    // The embedded script is a fallback only: a context that brings scripts of its own does not
    // get it added.
    if (shared->ctx.page_scripts.empty())
        shared->ctx.page_scripts.push_back(velun::embedded::page_api_js);
    shared->invoke = std::move(invoke_);
    shared->setup = std::move(setup_);
    // Without it no page could call anything: better not to start at all.
    auto ext_dir = detail::web_extensions_dir();
    if (!ext_dir) return fail(std::move(ext_dir).error());
    shared->web_context = detail::shared_web_context(*shared, *ext_dir);
    if (!shared->web_context) return fail("failed to create the web context");
    plugin::register_builtin(shared->plugins);
    // A null context means the default one, the same that post_to_main() attaches its sources to.
    shared->loop.reset(g_main_loop_new(nullptr, FALSE));
    detail::set_scheme_app(shared);
    return App(std::move(shared));
}

// ---- App ----------------------------------------------------------------------------------

std::optional<Window> App::get_window(std::string_view label) const {
    std::lock_guard lock(s_->mu);
    auto it = s_->windows.find(std::string(label));
    if (it == s_->windows.end()) return std::nullopt;
    return Window(it->second);
}

// Returns a snapshot of handles, so callers can walk it without the lock while window_destroyed(),
// which takes the same mutex, erases from the map.
std::vector<Window> App::windows() const {
    std::lock_guard lock(s_->mu);
    std::vector<Window> out;
    for (auto& [label, w] : s_->windows) out.emplace_back(w);
    return out;
}

void App::emit(std::string_view event, const json& payload) const {
    plugin::emit_event(*this, {}, event, payload);
}

void App::emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) const {
    plugin::emit_event_text(*this, {}, event, ordered_json_text(payload));
}

// May be called from other threads and before run(), which then returns the status without
// starting the loop or the setup hook. The status is stored before the flag, since run() tests the
// flag and then reads the status.
void App::exit(int status) const {
    auto s = s_;
    s->exit_status = status;
    s->exit_requested = true;
    if (on_main_thread()) {
        detail::quit_loop(*s);
        return;
    }
    // The captured pointer keeps the shared state alive until the job has run, even if this App
    // handle is gone by then.
    detail::post_to_main([s] { detail::quit_loop(*s); });
}

const AppContext& App::context() const {
    return s_->ctx;
}

// The first value stored for a type wins: a second one leaves it in place and returns false.
bool App::manage_erased(std::type_index t, std::shared_ptr<void> v) const {
    std::lock_guard lock(s_->mu);
    return s_->state.try_emplace(t, std::move(v)).second;
}

// The pointer does not own the object, the state map does. A type that was not managed gives
// nullptr.
void* App::state_erased(std::type_index t) const {
    std::lock_guard lock(s_->mu);
    auto it = s_->state.find(t);
    return it == s_->state.end() ? nullptr : it->second.get();
}

namespace {
void run_setup(const std::shared_ptr<detail::AppShared>& app) {
    if (!app->setup) return;
    App handle(app);
    Status st = app->setup(handle);
    if (!st) {
        std::fprintf(stderr, "setup failed: %s\n", st.error().c_str());
        // With the flag raised as well, windows the hook had already opened can close without
        // window_destroyed() resetting this status to 0.
        app->exit_status = 1;
        app->exit_requested = true;
        detail::quit_loop(*app);
    }
}
}  // namespace

// Runs the loop and then shuts down in a fixed order: close the gate, destroy the remaining
// windows, drain pending work, wake the waiters. The drain does not block and stops after 10000
// rounds, so sources that keep re-arming cannot hang the exit.
int App::run() {
    auto s = s_;
    if (!on_main_thread()) {
        std::fprintf(stderr, "the event loop must run on the main thread\n");
        return 1;
    }
    if (s->exit_requested) return s->exit_status;

    // The setup hook runs once the loop is up, before anything else is dispatched.
    struct SetupJob {
        std::shared_ptr<detail::AppShared> app;
    };
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer p) -> gboolean {
            detail::at_c_boundary("the setup hook",
                                  [p] { run_setup(static_cast<SetupJob*>(p)->app); });
            return G_SOURCE_REMOVE;
        },
        new SetupJob{s}, [](gpointer p) { delete static_cast<SetupJob*>(p); });

    auto& gate = detail::main_gate();
    {
        std::lock_guard lock(gate.mu);
        gate.accepting = true;
    }
    g_main_loop_run(s->loop.get());
    // Set however the loop ended, so that destroying the remaining windows below does not count as
    // the last window closing and overwrite the status.
    s->exit_requested = true;
    {
        std::lock_guard lock(gate.mu);
        gate.accepting = false;
    }

    // Windows left over are closed so that nothing outlives the loop that owned them.
    for (auto& w : windows()) {
        if (w.shared()->window) gtk_widget_destroy(GTK_WIDGET(w.shared()->window));
    }
    // Work posted by other threads while the loop ended still gets its (failing) answer.
    for (int i = 0; i < 10000 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    // Whoever still waits (for work that needed more of the loop) is told it has ended.
    {
        std::lock_guard lock(gate.mu);
        // Changed under the mutex, so a waiter that has tested the count but not yet gone to sleep
        // cannot miss the notification.
        ++gate.loops_ended;
    }
    gate.cv.notify_all();
    return s->exit_status;
}

// ---- plugin support -----------------------------------------------------------------------

namespace plugin {

// `page` is only a tag that close_page() compares; it is not dereferenced here.
std::uint32_t ResourceTable::add_erased(std::type_index t, std::shared_ptr<void> r,
                                        const void* page) {
    std::lock_guard lock(mu_);
    auto id = next_++;
    items_.emplace(id, Item{t, std::move(r), page});
    return id;
}

// An id that exists under another type is treated like an unknown one, so the untyped pointer is
// not handed out for a wrong cast.
std::shared_ptr<void> ResourceTable::get_erased(std::type_index t, std::uint32_t id) const {
    std::lock_guard lock(mu_);
    auto it = items_.find(id);
    if (it == items_.end() || it->second.type != t) return nullptr;
    return it->second.object;
}

bool ResourceTable::close(std::uint32_t id) {
    // Declared before the lock and therefore destroyed after it. A destructor that called back
    // into this table would otherwise block on the mutex.
    std::shared_ptr<void> gone;  // released outside the lock
    std::lock_guard lock(mu_);
    auto it = items_.find(id);
    if (it == items_.end()) return false;
    gone = std::move(it->second.object);
    items_.erase(it);
    return true;
}

void ResourceTable::close_page(const void* page) {
    // Entries added without a page carry a null tag, and a null argument would close all of them.
    if (!page) return;
    std::vector<std::shared_ptr<void>> gone;  // released outside the lock
    std::lock_guard lock(mu_);
    for (auto it = items_.begin(); it != items_.end();) {
        if (it->second.page != page) {
            ++it;
            continue;
        }
        gone.push_back(std::move(it->second.object));
        it = items_.erase(it);
    }
}

GtkWindow* native_window(const Window& w) {
    return on_main_thread() ? w.shared()->window : nullptr;
}
WebKitWebView* native_webview(const Window& w) {
    return on_main_thread() ? w.shared()->webview : nullptr;
}
ResourceTable& resources(const App& app) {
    return app.shared()->resources;
}

void emit_event(const App& app, std::string_view target_label, std::string_view event,
                const json& payload) {
    emit_event_text(app, target_label, event, json_text(payload));
}

// An empty label addresses every window. The payload must already be JSON text, as it is passed on
// without being parsed.
void emit_event_text(const App& app, std::string_view target_label, std::string_view event,
                     const std::string& payload) {
    if (!on_main_thread()) {
        // The views may point to memory that is gone when the job runs, so their text is copied
        // into the lambda.
        detail::post_to_main([app, t = std::string(target_label), e = std::string(event), payload] {
            emit_event_text(app, t, e, payload);
        });
        return;
    }
    for (auto& w : app.windows()) {
        auto& ws = *w.shared();
        if (!target_label.empty() && ws.label != target_label) continue;
        detail::dispatch_event_js(ws, std::string(event), payload);
    }
}

void register_builtin(Registry& r) {
    register_app_plugin(r.add("app"));
    register_event_plugin(r.add("event"));
    register_image_plugin(r.add("image"));
    register_menu_plugin(r.add("menu"));
    register_path_plugin(r.add("path"));
    register_resources_plugin(r.add("resources"));
    register_webview_plugin(r.add("webview"));
    register_window_plugin(r.add("window"));
}

}  // namespace plugin
}  // namespace fw
