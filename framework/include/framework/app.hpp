// The web-view application framework as the shell sees it: application builder, the
// application handle, windows and their thread-safe handles, page calls and events.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/context.hpp"
#include "framework/result.hpp"
#include "framework/url.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace fw {

using json = nlohmann::json;

namespace detail {
struct AppShared;
struct WindowShared;
struct ResolverShared;
}  // namespace detail

class App;
class Window;

struct LogicalSize {
    double width = 0;
    double height = 0;
};

// The page a web view shows: an external URL or an app-local asset path ("index.html").
struct WebviewUrl {
    enum class Kind { External, App } kind = Kind::App;
    std::optional<Url> external;
    std::string app_path;
    static WebviewUrl from_external(Url u) { return {Kind::External, std::move(u), {}}; }
    static WebviewUrl from_app(std::string path) {
        return {Kind::App, std::nullopt, std::move(path)};
    }
};

enum class WindowEventKind {
    Focused,  // `focused` tells gained (true) or lost (false)
    Resized,
    Moved,
    CloseRequested,
    Destroyed,
    ScaleFactorChanged,
    DragDrop,
    ThemeChanged,
};

struct WindowEvent {
    WindowEventKind kind;
    bool focused = false;
};

using WindowEventListener = std::function<void(const WindowEvent&)>;

// A handle of one window and its web view, usable from any thread. Off the main thread each
// operation is posted to the main context and its answer awaited. A gone window answers an
// error, never a crash.
class Window {
  public:
    const std::string& label() const;
    App app() const;

    Status show() const;
    Status hide() const;
    Status focus() const;
    Status set_size(LogicalSize inner) const;
    Status center() const;
    Status maximize() const;
    Status unmaximize() const;
    Status set_fullscreen(bool on) const;
    Status set_decorations(bool on) const;
    Status close() const;
    Status navigate(const Url& url) const;
    Status clear_all_browsing_data() const;
    // Starts clearing and answers at once (an error when the window is gone); `done` runs on
    // the main thread once the data is gone, or with the reason it is not.
    Status clear_all_browsing_data(std::function<void(Status)> done) const;
    // The address of the committed page, about:blank before the first commit; an error only
    // when the window is gone.
    Result<Url> url() const;
    Result<bool> is_visible() const;
    // How many event names the page has listeners for.
    Result<std::size_t> listened_events() const;
    // Runs `fn` with the native web view on the main thread and waits for it.
    Status with_webview(std::function<void(WebKitWebView*)> fn) const;
    // The listener lives as long as the window and runs on the main thread.
    Status on_window_event(WindowEventListener listener) const;

    explicit Window(std::shared_ptr<detail::WindowShared> s) : s_(std::move(s)) {}
    const std::shared_ptr<detail::WindowShared>& shared() const { return s_; }

  private:
    std::shared_ptr<detail::WindowShared> s_;
};

// The application handle; cheap to copy, usable from any thread.
class App {
  public:
    std::optional<Window> get_window(std::string_view label) const;
    std::vector<Window> windows() const;
    // Broadcasts a named event with a JSON payload to every web view.
    void emit(std::string_view event, const json& payload) const;
    // The same, keeping the payload's keys in the order they were inserted.
    void emit_ordered(std::string_view event, const nlohmann::ordered_json& payload) const;
    // Ends the event loop; run() then returns `status`.
    void exit(int status) const;
    const AppContext& context() const;

    // Managed state by type: a second registration of a type keeps the first (returns false).
    template <class T>
    bool manage(T value) const {
        return manage_erased(std::type_index(typeid(T)), std::make_shared<T>(std::move(value)));
    }
    template <class T>
    T* state() const {
        return static_cast<T*>(state_erased(std::type_index(typeid(T))));
    }
    // The registered T, built in place from `args` when there is none yet: a type that cannot
    // move (one holding a mutex, say) needs no move constructor of its own.
    template <class T, class... Args>
    T& manage_in_place(Args&&... args) const {
        if (T* registered = state<T>()) return *registered;
        (void)manage_erased(std::type_index(typeid(T)),
                            std::make_shared<T>(std::forward<Args>(args)...));
        return *state<T>();
    }

    // Runs the GTK main loop on the calling (main) thread until exit; returns the status.
    int run();

    explicit App(std::shared_ptr<detail::AppShared> s) : s_(std::move(s)) {}
    const std::shared_ptr<detail::AppShared>& shared() const { return s_; }

  private:
    bool manage_erased(std::type_index t, std::shared_ptr<void> v) const;
    void* state_erased(std::type_index t) const;
    std::shared_ptr<detail::AppShared> s_;
};

class WindowBuilder {
  public:
    WindowBuilder(App app, std::string label, WebviewUrl url);
    WindowBuilder& title(std::string t);
    WindowBuilder& inner_size(double w, double h);
    WindowBuilder& min_inner_size(double w, double h);
    WindowBuilder& maximized(bool on);
    WindowBuilder& visible(bool on);
    WindowBuilder& focused(bool on);
    WindowBuilder& resizable(bool on);
    WindowBuilder& decorations(bool on);
    // Runs before the page's own scripts on every load of the top frame, never in sub-frames.
    WindowBuilder& initialization_script(std::string js);
    WindowBuilder& drag_drop_enabled(bool on);  // native drag-and-drop handling of the web view
    // Builds on the main thread (posted there from other threads). Refuses a label in use.
    Result<Window> build();

  private:
    App app_;
    std::string label_;
    WebviewUrl url_;
    std::string title_;
    std::optional<LogicalSize> inner_, min_inner_;
    bool maximized_ = false, visible_ = true, focused_ = true, resizable_ = true,
         decorations_ = true, drag_drop_ = true;
    std::vector<std::string> init_scripts_;
};

// Where a call came from, as the access check resolved it.
struct AccessContext {
    bool app_local = false;
    std::optional<Url> page_url;  // remote pages
    bool top_frame = true;        // false for a call from a frame inside the window's page
};

using Payload = std::variant<json, std::vector<std::uint8_t>>;

// The one-shot answer channel of a page call: the first answer wins, any thread, any time.
class Resolver {
  public:
    void resolve(json value) const;
    void reject(std::string error) const;
    bool answered() const;
    explicit Resolver(std::shared_ptr<detail::ResolverShared> s) : s_(std::move(s)) {}

  private:
    std::shared_ptr<detail::ResolverShared> s_;
};

struct InvokeMessage {
    std::string command;
    Payload payload;
    Window window;  // the window whose web view made the call
    App app() const { return window.app(); }
};

struct Invoke {
    InvokeMessage message;
    Resolver resolver;
    AccessContext acl;
};

// Answers whether the call was taken; false makes the framework answer "Command {} not found".
using InvokeHandler = std::function<bool(Invoke&&)>;
using SetupFn = std::function<Status(App&)>;

class Builder {
  public:
    Builder& invoke_handler(InvokeHandler h);
    Builder& setup(SetupFn f);
    // Starts GTK (the windowing system) and the web context; nothing is shown yet.
    Result<App> build(AppContext ctx);

  private:
    InvokeHandler invoke_;
    SetupFn setup_;
};

}  // namespace fw
