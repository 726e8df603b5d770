// Web-view windows: the builder, the thread-safe handle and the native signal handlers.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework-internal/internal.hpp"

namespace fw {
namespace {

using detail::WindowShared;

// A window's signal handler as GLib calls it: the handler inside the one boundary where an
// unexpected exception stops the process.
template <auto Handler>
struct Guarded;
template <class R, class... A, R (*Handler)(A...)>
struct Guarded<Handler> {
    static R call(A... args) {
        return detail::at_c_boundary("a window signal handler", [&] { return Handler(args...); });
    }
};
template <auto Handler>
constexpr auto guarded = &Guarded<Handler>::call;

void fire(WindowShared& w, WindowEvent ev) {
    auto listeners = w.listeners;  // a listener may add listeners
    for (auto& l : listeners) l(ev);
}

void on_destroy(GtkWidget*, gpointer data) {
    auto w = detail::owner_of<WindowShared>(data);
    if (!w || !w->alive.exchange(false)) return;
    fire(*w, {WindowEventKind::Destroyed});
    w->listeners.clear();
    w->event_listeners.clear();
    w->app->resources.close_page(w.get());
    w->window = nullptr;
    w->webview = nullptr;
    detail::window_destroyed(w);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto w = detail::owner_of<WindowShared>(data)) fire(*w, {WindowEventKind::CloseRequested});
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto w = detail::owner_of<WindowShared>(data)) fire(*w, {WindowEventKind::Focused, true});
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    if (auto w = detail::owner_of<WindowShared>(data)) fire(*w, {WindowEventKind::Focused, false});
    return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* ev, gpointer data) {
    auto w = detail::owner_of<WindowShared>(data);
    if (!w) return FALSE;
    bool moved = ev->x != w->last_x || ev->y != w->last_y;
    bool resized = ev->width != w->last_w || ev->height != w->last_h;
    w->last_x = ev->x;
    w->last_y = ev->y;
    w->last_w = ev->width;
    w->last_h = ev->height;
    if (ev->width == w->pending_w && ev->height == w->pending_h) w->pending_w = w->pending_h = -1;
    if (resized) fire(*w, {WindowEventKind::Resized});
    if (moved) fire(*w, {WindowEventKind::Moved});
    return FALSE;
}

void on_load_changed(WebKitWebView* wv, WebKitLoadEvent ev, gpointer data) {
    if (ev != WEBKIT_LOAD_COMMITTED) return;
    auto w = detail::owner_of<WindowShared>(data);
    if (!w) return;
    const char* uri = webkit_web_view_get_uri(wv);
    w->page_uri = uri ? uri : "";
    // A new document starts without listeners; ids of the old one must not reach it, and
    // what the old one held goes with it.
    w->event_listeners.clear();
    w->app->resources.close_page(w.get());
}

bool same_origin(const std::string& a, const std::string& b) {
    auto ua = Url::parse(a), ub = Url::parse(b);
    return ua && ub && ua->scheme() == ub->scheme() && ua->host() == ub->host() &&
           ua->port() == ub->port();
}

// Same-document navigations (history API, fragments) keep the origin; the address follows
// them. Any other change waits for the commit of the new document.
void on_uri_changed(WebKitWebView* wv, GParamSpec*, gpointer data) {
    auto w = detail::owner_of<WindowShared>(data);
    const char* uri = webkit_web_view_get_uri(wv);
    if (!w || !uri || w->page_uri.empty()) return;
    if (same_origin(w->page_uri, uri)) w->page_uri = uri;
}

// Native drag-and-drop: the layer takes drops itself and reports them as a window event;
// the page sees none. Without it WebKit hands drops to the page as DOM drag events.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer) {
    gdk_drag_status(ctx, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer) {
    g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* ctx, gint, gint, guint time, gpointer data) {
    gtk_drag_finish(ctx, TRUE, FALSE, time);
    if (auto w = detail::owner_of<WindowShared>(data)) fire(*w, {WindowEventKind::DragDrop});
    return TRUE;
}

// Sizes keep their fractions until here; GTK takes whole logical pixels, the nearest ones.
int logical_px(double v) {
    return int(std::lround(v));
}

void set_icon(GtkWindow* win, const Icon& icon) {
    if (icon.width == 0 || icon.height == 0 ||
        icon.rgba.size() != size_t(icon.width) * icon.height * 4)
        return;
    g_autoptr(GBytes) bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
    g_autoptr(GdkPixbuf) pix = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, int(icon.width), int(icon.height), int(icon.width) * 4);
    if (pix) gtk_window_set_icon(win, pix);
}

void add_script(WebKitUserContentManager* ucm, const std::string& src,
                WebKitUserContentInjectedFrames frames) {
    g_autoptr(WebKitUserScript) s = webkit_user_script_new(
        src.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
}

std::string page_address(const WebviewUrl& url) {
    if (url.kind == WebviewUrl::Kind::External && url.external) return url.external->href();
    std::string path = url.app_path;
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    return std::string(APP_SCHEME) + "://" + APP_HOST + "/" + path;
}

// Runs `start(done)` on the main thread and waits until `done` was called there.
Status run_on_main_async(std::function<void(std::function<void(Status)>)> start) {
    if (on_main_thread()) {
        struct State {
            std::optional<Status> result;
            detail::MainLoopRef loop{g_main_loop_new(nullptr, FALSE)};
        };
        auto st = std::make_shared<State>();
        start([st](Status s) {
            st->result = std::move(s);
            g_main_loop_quit(st->loop.get());
        });
        if (!st->result) g_main_loop_run(st->loop.get());
        return std::move(*st->result);
    }
    return detail::await_main<void>(std::move(start));
}

}  // namespace

// ---- WindowBuilder ------------------------------------------------------------------------

WindowBuilder::WindowBuilder(App app, std::string label, WebviewUrl url)
    : app_(std::move(app)), label_(std::move(label)), url_(std::move(url)) {}

WindowBuilder& WindowBuilder::title(std::string t) {
    title_ = std::move(t);
    return *this;
}
WindowBuilder& WindowBuilder::inner_size(double w, double h) {
    inner_ = LogicalSize{w, h};
    return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(double w, double h) {
    min_inner_ = LogicalSize{w, h};
    return *this;
}
WindowBuilder& WindowBuilder::maximized(bool on) {
    maximized_ = on;
    return *this;
}
WindowBuilder& WindowBuilder::visible(bool on) {
    visible_ = on;
    return *this;
}
WindowBuilder& WindowBuilder::focused(bool on) {
    focused_ = on;
    return *this;
}
WindowBuilder& WindowBuilder::resizable(bool on) {
    resizable_ = on;
    return *this;
}
WindowBuilder& WindowBuilder::decorations(bool on) {
    decorations_ = on;
    return *this;
}
WindowBuilder& WindowBuilder::initialization_script(std::string js) {
    init_scripts_.push_back(std::move(js));
    return *this;
}
WindowBuilder& WindowBuilder::drag_drop_enabled(bool on) {
    drag_drop_ = on;
    return *this;
}

Result<Window> WindowBuilder::build() {
    auto app = app_.shared();
    WindowBuilder opts = *this;
    return detail::run_on_main<Window>([app, opts]() -> Result<Window> {
        if (opts.label_.empty()) return fail("a window label must not be empty");
        {
            std::lock_guard lock(app->mu);
            if (app->windows.count(opts.label_))
                return fail("a window with the label \"" + opts.label_ + "\" already exists");
        }
        if (opts.url_.kind == WebviewUrl::Kind::External && !opts.url_.external)
            return fail("an external page needs a URL");

        auto w = std::make_shared<WindowShared>();
        w->label = opts.label_;
        w->app = app;

        g_autoptr(WebKitUserContentManager) ucm = webkit_user_content_manager_new();
        // Every frame has the page API; each frame's calls carry its own address.
        for (auto script : app->ctx.page_scripts)
            add_script(ucm, detail::page_api_wrapper(script),
                       WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
        for (auto& js : opts.init_scripts_)
            add_script(ucm, js, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME);

        auto* webview =
            WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app->web_context,
                                         "user-content-manager", ucm, nullptr));
        auto* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(webview));
        // The window keeps its record alive; handlers hold it weakly.
        g_object_set_data_full(
            G_OBJECT(win), "velun-window", new std::shared_ptr<WindowShared>(w),
            [](gpointer p) { delete static_cast<std::shared_ptr<WindowShared>*>(p); });
        w->window = win;
        w->webview = webview;
        detail::install_ipc(webview, w);

        detail::connect_weak(win, "destroy", G_CALLBACK(guarded<on_destroy>), w);
        detail::connect_weak(win, "delete-event", G_CALLBACK(guarded<on_delete>), w);
        detail::connect_weak(win, "focus-in-event", G_CALLBACK(guarded<on_focus_in>), w);
        detail::connect_weak(win, "focus-out-event", G_CALLBACK(guarded<on_focus_out>), w);
        detail::connect_weak(win, "configure-event", G_CALLBACK(guarded<on_configure>), w);
        detail::connect_weak(webview, "load-changed", G_CALLBACK(guarded<on_load_changed>), w);
        detail::connect_weak(webview, "notify::uri", G_CALLBACK(guarded<on_uri_changed>), w);
        if (opts.drag_drop_) {
            detail::connect_weak(webview, "drag-motion", G_CALLBACK(on_drag_motion), w);
            detail::connect_weak(webview, "drag-leave", G_CALLBACK(on_drag_leave), w);
            detail::connect_weak(webview, "drag-drop", G_CALLBACK(guarded<on_drag_drop>), w);
        }

        gtk_window_set_title(win, opts.title_.c_str());
        if (opts.inner_)
            gtk_window_set_default_size(win, logical_px(opts.inner_->width),
                                        logical_px(opts.inner_->height));
        if (opts.min_inner_)
            gtk_widget_set_size_request(GTK_WIDGET(webview), logical_px(opts.min_inner_->width),
                                        logical_px(opts.min_inner_->height));
        gtk_window_set_resizable(win, opts.resizable_);
        gtk_window_set_decorated(win, opts.decorations_);
        gtk_window_set_focus_on_map(win, opts.focused_);
        set_icon(win, app->ctx.window_icon);
        if (opts.maximized_) gtk_window_maximize(win);

        {
            std::lock_guard lock(app->mu);
            app->windows.emplace(w->label, w);
        }
        app->had_window = true;
        webkit_web_view_load_uri(webview, page_address(opts.url_).c_str());
        gtk_widget_show(GTK_WIDGET(webview));
        if (opts.visible_) gtk_widget_show(GTK_WIDGET(win));
        return Window(w);
    });
}

// ---- Window -------------------------------------------------------------------------------

const std::string& Window::label() const {
    return s_->label;
}
App Window::app() const {
    return App(s_->app);
}

namespace {
template <class R = void, class F>
Result<R> on_window(const std::shared_ptr<WindowShared>& s, F f) {
    return detail::run_on_main<R>([s, f]() -> Result<R> {
        if (!s->window) return fail(WINDOW_NOT_FOUND);
        return f(*s);
    });
}
}  // namespace

Status Window::show() const {
    return on_window(s_, [](WindowShared& w) -> Status {
        gtk_widget_show(GTK_WIDGET(w.window));
        return {};
    });
}

Status Window::hide() const {
    return on_window(s_, [](WindowShared& w) -> Status {
        gtk_widget_hide(GTK_WIDGET(w.window));
        return {};
    });
}

Status Window::focus() const {
    return on_window(s_, [](WindowShared& w) -> Status {
        gtk_window_present(w.window);
        return {};
    });
}

Status Window::set_size(LogicalSize inner) const {
    if (!(inner.width >= 1 && inner.height >= 1 && inner.width < 1e6 && inner.height < 1e6))
        return fail("invalid window size");
    return on_window(s_, [inner](WindowShared& w) -> Status {
        w.pending_w = logical_px(inner.width);
        w.pending_h = logical_px(inner.height);
        gtk_window_resize(w.window, w.pending_w, w.pending_h);
        return {};
    });
}

Status Window::center() const {
    return on_window(s_, [](WindowShared& w) -> Status {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        GdkMonitor* mon = gdk ? gdk_display_get_monitor_at_window(display, gdk)
                              : gdk_display_get_primary_monitor(display);
        if (!mon) mon = gdk_display_get_monitor(display, 0);
        if (!mon) return fail("no monitor");
        GdkRectangle area;
        gdk_monitor_get_workarea(mon, &area);
        int width = 0, height = 0;
        gtk_window_get_size(w.window, &width, &height);
        if (w.pending_w > 0) {
            width = w.pending_w;
            height = w.pending_h;
        }
        gtk_window_move(w.window, area.x + (area.width - width) / 2,
                        area.y + (area.height - height) / 2);
        return {};
    });
}

Status Window::maximize() const {
    return on_window(s_, [](WindowShared& w) -> Status {
        gtk_window_maximize(w.window);
        return {};
    });
}

Status Window::unmaximize() const {
    return on_window(s_, [](WindowShared& w) -> Status {
        gtk_window_unmaximize(w.window);
        return {};
    });
}

Status Window::set_fullscreen(bool on) const {
    return on_window(s_, [on](WindowShared& w) -> Status {
        if (on)
            gtk_window_fullscreen(w.window);
        else
            gtk_window_unfullscreen(w.window);
        return {};
    });
}

Status Window::set_decorations(bool on) const {
    return on_window(s_, [on](WindowShared& w) -> Status {
        gtk_window_set_decorated(w.window, on);
        return {};
    });
}

Status Window::close() const {
    return on_window(s_, [](WindowShared& w) -> Status {
        fire(w, {WindowEventKind::CloseRequested});
        if (w.window) gtk_widget_destroy(GTK_WIDGET(w.window));
        return {};
    });
}

Status Window::navigate(const Url& url) const {
    return on_window(s_, [url](WindowShared& w) -> Status {
        webkit_web_view_load_uri(w.webview, url.href().c_str());
        return {};
    });
}

namespace {
void clear_website_data(WebKitWebsiteDataManager* mgr, std::function<void(Status)> done) {
    auto* cb = new std::function<void(Status)>(std::move(done));
    webkit_website_data_manager_clear(
        mgr, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
            detail::at_c_boundary("clearing browsing data", [src, res, p] {
                std::unique_ptr<std::function<void(Status)>> cb(
                    static_cast<std::function<void(Status)>*>(p));
                g_autoptr(GError) err = nullptr;
                if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(src), res,
                                                             &err))
                    (*cb)({});
                else
                    (*cb)(fail(err ? err->message : "clearing browsing data failed"));
            });
        },
        cb);
}

// Main thread only; `done` runs there once the data is gone, or with the reason it is not.
void start_clearing(const std::shared_ptr<WindowShared>& s, std::function<void(Status)> done) {
    if (!s->webview) return done(fail(WINDOW_NOT_FOUND));
    WebKitWebsiteDataManager* mgr = webkit_web_view_get_website_data_manager(s->webview);
    if (!mgr) return done(fail("no website data manager"));
    struct Job {
        detail::ObjectRef<WebKitWebsiteDataManager> mgr;
        std::function<void(Status)> done;
    };
    // The web process keeps the shown origin's storage cached past the manager's clear,
    // so a reload would still see it: the page empties its own storage first.
    auto* job = new Job{
        detail::ObjectRef<WebKitWebsiteDataManager>(WEBKIT_WEBSITE_DATA_MANAGER(g_object_ref(mgr))),
        std::move(done)};
    webkit_web_view_evaluate_javascript(
        s->webview, "try{localStorage.clear()}catch(e){}try{sessionStorage.clear()}catch(e){}", -1,
        nullptr, nullptr, nullptr,
        [](GObject*, GAsyncResult*, gpointer p) {
            detail::at_c_boundary("clearing browsing data", [p] {
                std::unique_ptr<Job> job(static_cast<Job*>(p));
                clear_website_data(job->mgr.get(), std::move(job->done));
            });
        },
        job);
}
}  // namespace

Status Window::clear_all_browsing_data() const {
    auto s = s_;
    // A caller on the main thread that wants the answer as a value waits in a nested loop;
    // handlers there use the form with a callback instead.
    return run_on_main_async(
        [s](std::function<void(Status)> done) { start_clearing(s, std::move(done)); });
}

Status Window::clear_all_browsing_data(std::function<void(Status)> done) const {
    auto s = s_;
    return on_window(s_, [s, done](WindowShared&) -> Status {
        start_clearing(s, done);
        return {};
    });
}

Result<Url> Window::url() const {
    return on_window<Url>(s_, [](WindowShared& w) -> Result<Url> {
        // Until its first page commits, a web view shows the empty document.
        return Url::parse(w.page_uri.empty() ? "about:blank" : w.page_uri);
    });
}

Result<bool> Window::is_visible() const {
    return on_window<bool>(s_, [](WindowShared& w) -> Result<bool> {
        return bool(gtk_widget_get_visible(GTK_WIDGET(w.window)));
    });
}

Result<std::size_t> Window::listened_events() const {
    return on_window<std::size_t>(
        s_, [](WindowShared& w) -> Result<std::size_t> { return w.event_listeners.size(); });
}

Status Window::with_webview(std::function<void(WebKitWebView*)> fn) const {
    // An exception of `fn` is no answer: it reaches the boundary that called in, which stops
    // the process.
    return on_window(s_, [fn](WindowShared& w) -> Status {
        fn(w.webview);
        return {};
    });
}

Status Window::on_window_event(WindowEventListener listener) const {
    return on_window(s_, [listener](WindowShared& w) -> Status {
        w.listeners.push_back(listener);
        return {};
    });
}

}  // namespace fw
