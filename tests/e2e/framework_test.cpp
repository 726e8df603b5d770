// The window layer in a real WebKitGTK window: window options and handles, page calls with
// the access check, byte payloads, events, and a cross-origin sub-frame.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "framework/app.hpp"
#include "support/gtk_app.hpp"

using fw::json;
using velun::gtktest::wait_until;

namespace {

constexpr auto LIMIT = std::chrono::seconds(120);

fw::AppContext test_context(const std::map<std::string, std::string>& pages,
                            const std::map<std::string, std::vector<std::string>>& grants) {
    fw::AppContext ctx;
    ctx.config.product_name = "Velun-test";
    ctx.config.version = "1.2.3";
    ctx.config.identifier = "qy.velun.test.framework";
    ctx.package.name = "Velun-test";
    ctx.package.version = fw::SemVer::parse("1.2.3").value();
    ctx.assets = velun::gtktest::make_assets(pages);
    for (auto& [key, windows] : grants)
        ctx.access.allowed[key] = {velun::gtktest::app_local_grant(windows)};
    return ctx;
}

fw::App build_app(fw::AppContext ctx, fw::InvokeHandler handler, fw::SetupFn setup) {
    fw::Builder b;
    b.invoke_handler(std::move(handler)).setup(std::move(setup));
    auto app = b.build(std::move(ctx));
    if (!app) throw std::runtime_error(app.error());
    return std::move(app).value();
}

const char* REPORT_ON_LOAD = R"(<!doctype html><html><body><p>framework test</p><script>
window.__VELUN_FW__.core.invoke('test_loaded', {});
</script></body></html>)";

struct Size {
    int w = 0, h = 0;
};

Size webview_size(const fw::Window& w) {
    Size s;
    (void)w.with_webview([&](WebKitWebView* wv) {
        s = {gtk_widget_get_allocated_width(GTK_WIDGET(wv)),
             gtk_widget_get_allocated_height(GTK_WIDGET(wv))};
    });
    return s;
}

bool is_maximized(const fw::Window& w) {
    bool on = false;
    (void)w.with_webview([&](WebKitWebView* wv) {
        on = gtk_window_is_maximized(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(wv))));
    });
    return on;
}

}  // namespace

TEST(Framework, SetupFailureEndsTheRunWithAFailureStatus) {
    auto app = build_app(test_context({}, {}), nullptr,
                         [](fw::App&) -> fw::Status { return fw::fail("no luck"); });
    EXPECT_NE(velun::gtktest::run_with_timeout(app, LIMIT), 0);
}

// Window options, then every handle operation from a worker thread, then the gone window.
TEST(Framework, WindowOptionsAndHandleFromAWorker) {
    std::atomic<bool> loaded{false}, focused{false}, destroyed{false}, resized{false},
        close_requested{false};
    struct Results {
        std::string duplicate_error;
        bool state_kept_first = false;
        std::optional<bool> main_visible, aux_visible;
        std::string url, url_after_navigate;
        bool maximized = false, unmaximized = false, focus_seen = false;
        Size restored, sized, shrunk;
        bool clear_ok = false, center_ok = false, decorations_ok = false;
        std::string screenshot;
        std::vector<std::string> gone_errors;
        bool gone_from_app = false;
        std::string rebuilt_label;
        Size icon;
    } r;
    std::thread worker;

    auto handler = [&](fw::Invoke&& call) {
        if (call.message.command != "test_loaded") return false;
        if (call.message.window.label() == "main") loaded = true;
        call.resolver.resolve(nullptr);
        return true;
    };
    auto setup = [&](fw::App& app) -> fw::Status {
        r.state_kept_first = app.manage(std::string("first")) &&
                             !app.manage(std::string("second")) &&
                             *app.state<std::string>() == "first";
        auto main = fw::WindowBuilder(app, "main", fw::WebviewUrl::from_app("index.html"))
                        .title("Velun framework test")
                        .inner_size(900, 600)
                        .min_inner_size(480, 360)
                        .maximized(true)
                        .drag_drop_enabled(false)
                        .build();
        if (!main) return fw::fail(main.error());
        auto again = fw::WindowBuilder(app, "main", fw::WebviewUrl::from_app("index.html")).build();
        r.duplicate_error = again ? "" : again.error();
        auto aux = fw::WindowBuilder(app, "aux", fw::WebviewUrl::from_app("index.html"))
                       .visible(false)
                       .build();
        if (!aux) return fw::fail(aux.error());
        (void)main->on_window_event([&](const fw::WindowEvent& e) {
            if (e.kind == fw::WindowEventKind::Focused && e.focused) focused = true;
            if (e.kind == fw::WindowEventKind::Destroyed) destroyed = true;
            if (e.kind == fw::WindowEventKind::Resized) resized = true;
            if (e.kind == fw::WindowEventKind::CloseRequested) close_requested = true;
        });

        worker = std::thread([&, app, w = *main, aux = *aux] {
            wait_until([&] { return loaded.load(); });
            if (auto v = w.is_visible()) r.main_visible = *v;
            if (auto v = aux.is_visible()) r.aux_visible = *v;
            if (auto u = w.url()) r.url = u->href();
            r.maximized = wait_until([&] { return is_maximized(w); });
            r.focus_seen = wait_until([&] { return focused.load(); });
            r.screenshot = velun::gtktest::screenshot("framework-window");

            (void)w.unmaximize();
            r.unmaximized = wait_until([&] { return !is_maximized(w); });
            wait_until([&] { return webview_size(w).w == 900 && webview_size(w).h == 600; });
            r.restored = webview_size(w);
            (void)w.set_size({1000, 700});
            wait_until([&] { return webview_size(w).w == 1000 && webview_size(w).h == 700; });
            r.sized = webview_size(w);
            (void)w.set_size({200, 100});
            wait_until([&] { return webview_size(w).w == 480 && webview_size(w).h == 360; });
            r.shrunk = webview_size(w);
            (void)w.with_webview([&](WebKitWebView* wv) {
                if (GdkPixbuf* icon =
                        gtk_window_get_icon(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(wv)))))
                    r.icon = {gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon)};
            });
            r.center_ok = bool(w.center());
            r.decorations_ok = bool(w.set_decorations(false)) && bool(w.set_decorations(true));
            r.clear_ok = bool(w.clear_all_browsing_data());
            (void)w.navigate(fw::Url::parse("velun-app://localhost/index.html?second").value());
            wait_until([&] {
                auto u = w.url();
                return u && u->href().find("second") != std::string::npos;
            });
            if (auto u = w.url()) r.url_after_navigate = u->href();

            (void)w.close();
            wait_until([&] { return destroyed.load(); });
            auto text = [](const fw::Status& s) { return s ? std::string("ok") : s.error(); };
            r.gone_errors = {text(w.show()),
                             text(w.focus()),
                             text(w.set_size({10, 10})),
                             text(w.navigate(fw::Url::parse("velun-app://localhost/").value())),
                             text(w.with_webview([](WebKitWebView*) {})),
                             text(w.on_window_event([](const fw::WindowEvent&) {})),
                             text(w.clear_all_browsing_data())};
            auto u = w.url();
            r.gone_errors.push_back(u ? std::string("ok") : u.error());
            r.gone_from_app = !app.get_window("main") && app.windows().size() == 1;

            // The label is free again, and building works off the main thread too.
            auto again =
                fw::WindowBuilder(app, "main", fw::WebviewUrl::from_app("index.html")).build();
            if (again) r.rebuilt_label = again->label();
            app.exit(0);
        });
        return {};
    };

    auto ctx = test_context({{"/index.html", REPORT_ON_LOAD}}, {{"test_loaded", {"*"}}});
    static const std::string pixels(32 * 32 * 4, '\x7f');
    ctx.window_icon = {pixels, 32, 32};
    auto app = build_app(std::move(ctx), handler, setup);
    int status = velun::gtktest::run_with_timeout(app, LIMIT);
    if (worker.joinable()) worker.join();
    ASSERT_EQ(status, 0);

    EXPECT_EQ(r.duplicate_error, "a window with the label \"main\" already exists");
    EXPECT_TRUE(r.state_kept_first);
    EXPECT_EQ(r.main_visible, true);
    EXPECT_EQ(r.aux_visible, false);
    EXPECT_EQ(r.url, "velun-app://localhost/index.html");
    EXPECT_TRUE(r.maximized);
    EXPECT_TRUE(r.focus_seen);
    EXPECT_TRUE(r.unmaximized);
    EXPECT_EQ(r.restored.w, 900) << "leaving the maximized state gives the inner size";
    EXPECT_EQ(r.restored.h, 600);
    EXPECT_EQ(r.sized.w, 1000);
    EXPECT_EQ(r.sized.h, 700);
    EXPECT_EQ(r.shrunk.w, 480) << "the minimum inner size bounds the width";
    EXPECT_EQ(r.shrunk.h, 360) << "the minimum inner size bounds the height";
    EXPECT_TRUE(resized.load());
    EXPECT_TRUE(close_requested.load());
    EXPECT_EQ(r.icon.w, 32);
    EXPECT_EQ(r.icon.h, 32);
    EXPECT_TRUE(r.center_ok);
    EXPECT_TRUE(r.decorations_ok);
    EXPECT_TRUE(r.clear_ok);
    EXPECT_EQ(r.url_after_navigate, "velun-app://localhost/index.html?second");
    EXPECT_FALSE(r.screenshot.empty());
    for (auto& e : r.gone_errors) EXPECT_EQ(e, "window not found");
    EXPECT_EQ(r.gone_errors.size(), 8u);
    EXPECT_TRUE(r.gone_from_app);
    EXPECT_EQ(r.rebuilt_label, "main");
}

// A page's calls through the whole stack: handler replies (inline, from another thread,
// twice, never), the framework's refusals, bytes, the app group and events both ways.
TEST(Framework, PageCallsReachTheHandlerOrAreRefused) {
    const char* calls_page = R"(<!doctype html><html><body><script>
const fw = window.__VELUN_FW__;
async function attempt(cmd, args) {
  try { return {ok: await fw.core.invoke(cmd, args)}; } catch (e) { return {err: e}; }
}
(async () => {
  const r = {};
  r.echo = await attempt('test_echo', {a: 1, s: 'x\u00e9'});
  r.async = await attempt('test_async', {});
  const many = await Promise.all(Array.from({length: 200}, (_, i) => fw.core.invoke('test_async', {i})));
  r.many = many.every((v, i) => v === i);
  r.unhandled = await attempt('test_unhandled', {});
  r.ungranted = await attempt('test_ungranted', {});
  r.tray = await attempt('plugin:tray|new', {});
  r.bytes = await attempt('test_bytes', new Uint8Array([0, 1, 2, 255]));
  r.buffer = await attempt('test_bytes', new Uint8Array([9, 8, 7]).buffer);
  r.twice = await attempt('test_twice', {});
  r.dropped = await attempt('test_dropped', {});
  r.name = await attempt('plugin:app|name');
  r.version = await attempt('plugin:app|version');
  r.identifier = await attempt('plugin:app|identifier');
  r.badEvent = await attempt('plugin:event|listen', {event: 'bad name!', handler: 5});
  let gotNative; const native = new Promise((res) => gotNative = res);
  const stop = await fw.event.listen('test-event', (e) => gotNative(e.payload));
  r.emitNative = await attempt('test_emit', {});
  r.event = await native;
  let gotPage; const page = new Promise((res) => gotPage = res);
  await fw.event.listen('page/event', (e) => gotPage(e.payload));
  await fw.event.emit('page/event', {from: 'page'});
  r.pageEvent = await page;
  let gotTo; const to = new Promise((res) => gotTo = res);
  await fw.event.listen('to-main', (e) => gotTo(e.payload));
  r.emitToOther = await attempt('plugin:event|emit_to', {target: 'other', event: 'to-main', payload: 1});
  await fw.event.emitTo('main', 'to-main', {to: 'main'});
  r.emitTo = await to;
  await stop();
  await fw.core.invoke('test_report', r);
})();
</script></body></html>)";
    const char* other_page = R"(<!doctype html><html><body><script>
(async () => {
  let echo;
  try { echo = {ok: await window.__VELUN_FW__.core.invoke('test_echo', {})}; } catch (e) { echo = {err: e}; }
  await window.__VELUN_FW__.core.invoke('test_report', {echo});
})();
</script></body></html>)";

    std::mutex mu;
    std::map<std::string, json> reports;
    std::vector<std::string> reached;  // commands the handler saw
    auto handler = [&](fw::Invoke&& call) -> bool {
        const std::string cmd = call.message.command;
        {
            std::lock_guard lock(mu);
            reached.push_back(cmd);
        }
        const json* args = std::get_if<json>(&call.message.payload);
        if (cmd == "test_echo") {
            call.resolver.resolve(args ? *args : json("bytes"));
        } else if (cmd == "test_async") {
            json answer = args && args->contains("i") ? (*args)["i"] : json("from-thread");
            std::thread([r = call.resolver, answer] { r.resolve(answer); }).detach();
        } else if (cmd == "test_unhandled") {
            return false;
        } else if (cmd == "test_bytes") {
            const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.message.payload);
            if (bytes)
                call.resolver.resolve(*bytes);
            else
                call.resolver.reject("not a byte payload");
        } else if (cmd == "test_twice") {
            call.resolver.resolve("first");
            call.resolver.reject("second");
        } else if (cmd == "test_dropped") {
            // taken, never answered
        } else if (cmd == "test_emit") {
            std::thread([app = call.message.app()] {
                app.emit("test-event", {{"n", 42}});
            }).detach();
            call.resolver.resolve(nullptr);
        } else if (cmd == "test_report") {
            std::lock_guard lock(mu);
            reports[call.message.window.label()] = args ? *args : json();
            call.resolver.resolve(nullptr);
            if (reports.size() == 2) call.message.app().exit(0);
        } else {
            return false;
        }
        return true;
    };
    auto setup = [&](fw::App& app) -> fw::Status {
        for (auto [label, page] : {std::pair{"main", "calls.html"}, {"other", "other.html"}}) {
            auto w = fw::WindowBuilder(app, label, fw::WebviewUrl::from_app(page)).build();
            if (!w) return fw::fail(w.error());
        }
        return {};
    };
    std::vector<std::string> main_only = {"main"};
    std::map<std::string, std::vector<std::string>> grants;
    for (auto key : {"test_echo", "test_async", "test_unhandled", "test_bytes", "test_twice",
                     "test_dropped", "test_emit", "plugin:tray|new", "plugin:app|name",
                     "plugin:app|version", "plugin:app|identifier", "plugin:event|listen",
                     "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to"})
        grants[key] = main_only;
    grants["test_report"] = {"*"};

    auto app =
        build_app(test_context({{"/calls.html", calls_page}, {"/other.html", other_page}}, grants),
                  handler, setup);
    ASSERT_EQ(velun::gtktest::run_with_timeout(app, LIMIT), 0);

    const json& m = reports["main"];
    struct Case {
        const char* name;
        json expected;
    } cases[] = {
        {"echo", {{"ok", {{"a", 1}, {"s", "x\u00e9"}}}}},
        {"async", {{"ok", "from-thread"}}},
        {"many", true},
        {"unhandled", {{"err", "Command test_unhandled not found"}}},
        {"ungranted", {{"err", "Command test_ungranted not allowed by ACL"}}},
        {"tray", {{"err", "plugin tray not found"}}},
        {"bytes", {{"ok", {0, 1, 2, 255}}}},
        {"buffer", {{"ok", {9, 8, 7}}}},
        {"twice", {{"ok", "first"}}},
        {"dropped", {{"err", "command test_dropped ended without an answer"}}},
        {"name", {{"ok", "Velun-test"}}},
        {"version", {{"ok", "1.2.3"}}},
        {"identifier", {{"ok", "qy.velun.test.framework"}}},
        {"emitNative", {{"ok", nullptr}}},
        {"event", {{"n", 42}}},
        {"pageEvent", {{"from", "page"}}},
        {"emitToOther", {{"ok", nullptr}}},
        {"emitTo", {{"to", "main"}}},
    };
    for (auto& c : cases) EXPECT_EQ(m.value(c.name, json()), c.expected) << c.name;
    EXPECT_EQ(m["badEvent"]["err"].get<std::string>().rfind("invalid event name", 0), 0u)
        << m["badEvent"];
    EXPECT_EQ(reports["other"],
              json({{"echo", {{"err", "Command test_echo not allowed by ACL"}}}}));
    EXPECT_EQ(std::count(reached.begin(), reached.end(), "test_ungranted"), 0);
    EXPECT_EQ(std::count(reached.begin(), reached.end(), "test_echo"), 1) << "only main's echo";
}

// A sub-frame of another origin inside a granted page must not act with the page's rights.
TEST(Framework, CrossOriginSubFrameIsRefused) {
    const char* parent = R"(<!doctype html><html><body><script>
window.addEventListener('message', async (e) => {
  let own;
  try { own = {ok: await window.__VELUN_FW__.core.invoke('test_echo', {who: 'top'})}; }
  catch (err) { own = {err}; }
  await window.__VELUN_FW__.core.invoke('test_report', {frame: e.data, top: own,
                                                        topInit: window.__fromInit === true});
});
</script><iframe src="velun-app://other/frame.html"></iframe></body></html>)";
    const char* frame = R"(<!doctype html><html><body><script>
(async () => {
  const r = {hasApi: !!window.__VELUN_FW__, initRan: window.__fromInit === true};
  try { r.api = {ok: await window.__VELUN_FW__.core.invoke('test_echo', {who: 'frame'})}; }
  catch (e) { r.api = {err: e}; }
  try {
    r.raw = {ok: await window.webkit.messageHandlers.__velun_ipc.postMessage(
        {cmd: 'test_echo', key: '', json: '{"who":"raw"}'})};
  } catch (e) { r.raw = {err: String(e)}; }
  try { r.viaTop = {ok: await window.top.__VELUN_FW__.core.invoke('test_echo', {who: 'via-top'})}; }
  catch (e) { r.viaTop = {err: String(e)}; }
  parent.postMessage(r, '*');
})();
</script></body></html>)";

    std::mutex mu;
    std::vector<std::string> echoed;
    json report;
    auto handler = [&](fw::Invoke&& call) -> bool {
        const json* args = std::get_if<json>(&call.message.payload);
        if (call.message.command == "test_echo") {
            std::lock_guard lock(mu);
            echoed.push_back(args ? args->value("who", "") : "");
            call.resolver.resolve("echo");
            return true;
        }
        if (call.message.command == "test_report") {
            report = args ? *args : json();
            call.resolver.resolve(nullptr);
            call.message.app().exit(0);
            return true;
        }
        return false;
    };
    auto setup = [&](fw::App& app) -> fw::Status {
        auto w = fw::WindowBuilder(app, "main", fw::WebviewUrl::from_app("parent.html"))
                     .initialization_script("window.__fromInit = true;")
                     .build();
        return w ? fw::Status{} : fw::fail(w.error());
    };
    auto app = build_app(test_context({{"/parent.html", parent}, {"/frame.html", frame}},
                                      {{"test_echo", {"main"}}, {"test_report", {"main"}}}),
                         handler, setup);
    ASSERT_EQ(velun::gtktest::run_with_timeout(app, LIMIT), 0);

    const std::string refusal = "Command test_echo not allowed by ACL";
    EXPECT_EQ(echoed, std::vector<std::string>{"top"});
    EXPECT_EQ(report["top"], json({{"ok", "echo"}}));
    EXPECT_EQ(report["topInit"], true);
    const json& f = report["frame"];
    EXPECT_EQ(f["hasApi"], true);
    EXPECT_EQ(f["initRan"], false) << "the init script runs in the top frame only";
    EXPECT_EQ(f["api"], json({{"err", refusal}}));
    EXPECT_NE(f["raw"].dump().find(refusal), std::string::npos) << f["raw"];
    EXPECT_TRUE(f["viaTop"].contains("err")) << f["viaTop"];
}

// While a window is still loading another address, calls of the page it shows keep that
// page's rights: a page cannot borrow those of an address the window merely started to open.
TEST(Framework, PendingNavigationLendsNoRights) {
    // A server that accepts connections and never answers keeps the navigation pending.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 16), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string remote = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    std::string page = R"(<!doctype html><html><body><script>
window.__VELUN_FW__.core.invoke('test_go', {});
setTimeout(async () => {
  let echo;
  try { echo = {ok: await window.__VELUN_FW__.core.invoke('test_echo', {})}; } catch (e) { echo = {err: e}; }
  await window.__VELUN_FW__.core.invoke('test_report', {echo});
}, 700);
</script></body></html>)";

    json report;
    auto handler = [&](fw::Invoke&& call) -> bool {
        if (call.message.command == "test_go") {
            call.resolver.resolve(
                call.message.window.navigate(fw::Url::parse(remote + "/").value()).ok());
            return true;
        }
        if (call.message.command == "test_echo") {
            call.resolver.resolve("admitted");
            return true;
        }
        if (call.message.command != "test_report") return false;
        report = *std::get_if<json>(&call.message.payload);
        call.resolver.resolve(nullptr);
        call.message.app().exit(0);
        return true;
    };
    auto setup = [&](fw::App& app) -> fw::Status {
        auto w = fw::WindowBuilder(app, "main", fw::WebviewUrl::from_app("index.html")).build();
        return w ? fw::Status{} : fw::fail(w.error());
    };
    auto ctx = test_context({{"/index.html", page}}, {});
    fw::CommandGrant to_remote;
    to_remote.url = fw::UrlPattern::compile(remote).value();
    to_remote.windows = {"main"};
    ctx.access.allowed["test_echo"] = {to_remote};
    ctx.access.allowed["test_report"] = {velun::gtktest::app_local_grant({"main"}), to_remote};
    ctx.access.allowed["test_go"] = {velun::gtktest::app_local_grant({"main"})};
    auto app = build_app(std::move(ctx), handler, setup);
    int status = velun::gtktest::run_with_timeout(app, LIMIT);
    close(fd);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(report, json({{"echo", {{"err", "Command test_echo not allowed by ACL"}}}}));
}
