// The window layer in a real WebKitGTK window: window options and handles, page calls with
// the access check, byte payloads, events, and a cross-origin sub-frame.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "framework/app.hpp"
#include "support/gtk_app.hpp"

using fw::json;
using velun::gtktest::wait_until;

namespace {

// Upper bound on one run of the app loop, handed to run_with_timeout, so that a page that never
// reports ends its test instead of hanging it. run_failing passes a shorter bound of its own.
constexpr auto LIMIT = std::chrono::seconds(120);

// `pages` maps a path such as "/index.html" to its markup. `grants` maps a command, named as the
// page invokes it ("test_echo", "plugin:event|emit"), to the labels of the windows that may call
// it, with "*" for tests in which several windows make the same call. A command left out gets no
// entry here, and the tests rely on that to see a refusal.
fw::AppContext test_context(const std::map<std::string, std::string>& pages,
                            const std::map<std::string, std::vector<std::string>>& grants) {
    fw::AppContext ctx =
        velun::gtktest::test_app_context("1.2.3", "qy.velun.test.framework", pages);
    // One app-local grant per command. Tests that need a grant for another address write to
    // ctx.access.allowed themselves after this returns.
    for (auto& [key, windows] : grants)
        ctx.access.allowed[key] = {velun::gtktest::app_local_grant(windows)};
    return ctx;
}

// Turns a failed build into an exception, so that a test body can go on with an App in hand. An
// error from `setup` takes another way: it shows in the status of the run.
fw::App build_app(fw::AppContext ctx, fw::InvokeHandler handler, fw::SetupFn setup) {
    fw::Builder b;
    b.invoke_handler(std::move(handler)).setup(std::move(setup));
    auto app = b.build(std::move(ctx));
    if (!app) throw std::runtime_error(app.error());
    return std::move(app).value();
}

// Opens window "main" on the app-local page "index.html" and runs until the page calls
// test_report, whose arguments land in `report`; answers the run's status. `serve` answers the
// page's other commands first.
int run_until_report(const std::string& page,
                     std::map<std::string, std::vector<std::string>> grants,
                     const std::function<bool(fw::Invoke&)>& serve, json& report) {
    // `serve` goes first and claims a call by answering true. Whatever it leaves is either the
    // report or a command nobody handles, and false makes the framework answer the page that the
    // command was not found. A report that carries bytes instead of JSON is stored as null.
    auto handler = [&](fw::Invoke&& call) -> bool {
        if (serve(call)) return true;
        if (call.message.command != "test_report") return false;
        const json* args = std::get_if<json>(&call.message.payload);
        report = args ? *args : json();
        call.resolver.resolve(nullptr);
        call.message.app().exit(0);
        return true;
    };
    auto setup = [](fw::App& app) -> fw::Status {
        auto w = fw::WindowBuilder(app, "main", fw::WebviewUrl::from_app("index.html")).build();
        return w ? fw::Status{} : fw::fail(w.error());
    };
    // The map is a copy, so the report's own grant can be added here and callers list just the
    // commands they are about.
    grants["test_report"] = {"main"};
    auto app = build_app(test_context({{"/index.html", page}}, grants), handler, setup);
    return velun::gtktest::run_with_timeout(app, LIMIT);
}

// The call comes from an inline script, so when test_loaded reaches the handler, the document is
// committed and its scripts run. A test that uses this page must grant test_loaded, or the signal
// is refused.
const char* REPORT_ON_LOAD = R"(<!doctype html><html><body><p>framework test</p><script>
window.__VELUN_FW__.core.invoke('test_loaded', {});
</script></body></html>)";

// Starts at 0 by 0, so a size that could not be read never equals an expected one.
struct Size {
    int w = 0, h = 0;
};

// Reads the size GTK gave the web view itself, so a title bar does not count. The closure writes
// to a local by reference, which works because with_webview answers after the closure has run,
// also when called from a worker. On a window that is gone the closure does not run and the size
// stays 0 by 0.
Size webview_size(const fw::Window& w) {
    Size s;
    (void)w.with_webview([&](WebKitWebView* wv) {
        s = {gtk_widget_get_allocated_width(GTK_WIDGET(wv)),
             gtk_widget_get_allocated_height(GTK_WIDGET(wv))};
    });
    return s;
}

// Asks the top-level GTK window, found by walking up from the web view. A window that cannot be
// reached reads as not maximized.
bool is_maximized(const fw::Window& w) {
    bool on = false;
    (void)w.with_webview([&](WebKitWebView* wv) {
        on = gtk_window_is_maximized(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(wv))));
    });
    return on;
}

}  // namespace

// No window opens, so a null handler is enough. The failure has to come out as the run's status:
// an error from the build would already have been thrown by build_app.
TEST(Framework, SetupFailureEndsTheRunWithAFailureStatus) {
    auto app = build_app(test_context({}, {}), nullptr,
                         [](fw::App&) -> fw::Status { return fw::fail("no luck"); });
    EXPECT_NE(velun::gtktest::run_with_timeout(app, LIMIT), 0);
}

// Window options, then every handle operation from a worker thread, then the gone window.
TEST(Framework, WindowOptionsAndHandleFromAWorker) {
    // Set by the page call and the window events, polled by the worker, hence atomic.
    std::atomic<bool> loaded{false}, focused{false}, destroyed{false}, resized{false},
        close_requested{false};
    // Plain fields without a lock. Setup writes the first ones before it starts the worker, the
    // worker writes the rest, and the test reads them after joining it. Reading one earlier would
    // be a data race.
    struct Results {
        std::string duplicate_error;
        bool state_kept_first = false;
        std::optional<bool> main_visible, aux_visible;
        std::string url_before_load, url, url_after_navigate;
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

    // Both windows load the same page and both calls are answered, but the worker waits for main,
    // so aux loading first must not set the flag.
    auto handler = [&](fw::Invoke&& call) {
        if (call.message.command != "test_loaded") return false;
        if (call.message.window.label() == "main") loaded = true;
        call.resolver.resolve(nullptr);
        return true;
    };
    auto setup = [&](fw::App& app) -> fw::Status {
        // State is kept by type and the first value wins: the second string is turned down with
        // false, and the lookup still gives "first".
        r.state_kept_first = app.manage(std::string("first")) &&
                             !app.manage(std::string("second")) &&
                             *app.state<std::string>() == "first";
        auto main = fw::WindowBuilder(app, "main", fw::WebviewUrl::from_app("index.html"))
                        .title("Velun framework test")
                        // Fractions go to the nearest logical pixel.
                        .inner_size(899.6, 599.5)
                        .min_inner_size(479.5, 359.6)
                        .maximized(true)
                        .drag_drop_enabled(false)
                        .build();
        if (!main) return fw::fail(main.error());
        // The loop has not run yet, so no page has committed.
        if (auto u = main->url()) r.url_before_load = u->href();
        // The label is taken while the first window lives, so this build must answer an error and
        // leave that window as it was. The worker shows the other half: once main is gone, the
        // label can be used again.
        auto again = fw::WindowBuilder(app, "main", fw::WebviewUrl::from_app("index.html")).build();
        r.duplicate_error = again ? "" : again.error();
        // The hidden window gives is_visible its false case. It also stays open when main closes,
        // so the app can be seen to list exactly one window then.
        auto aux = fw::WindowBuilder(app, "aux", fw::WebviewUrl::from_app("index.html"))
                       .visible(false)
                       .build();
        if (!aux) return fw::fail(aux.error());
        (void)main->on_window_event([&](const fw::WindowEvent& e) {
            // The Focused kind is sent with a flag, so the kind alone does not mean that the
            // window gained focus.
            if (e.kind == fw::WindowEventKind::Focused && e.focused) focused = true;
            if (e.kind == fw::WindowEventKind::Destroyed) destroyed = true;
            if (e.kind == fw::WindowEventKind::Resized) resized = true;
            if (e.kind == fw::WindowEventKind::CloseRequested) close_requested = true;
        });

        // The thread outlives the setup function, so the app and both windows are captured as
        // handles by value. What it takes by reference belongs to the test body, which joins the
        // thread before those variables go.
        worker = std::thread([&, app, w = *main, aux = *aux] {
            // No handle call is made before the page has loaded, as the first URL read below
            // expects the committed address and not about:blank.
            wait_until([&] { return loaded.load(); });
            if (auto v = w.is_visible()) r.main_visible = *v;
            if (auto v = aux.is_visible()) r.aux_visible = *v;
            if (auto u = w.url()) r.url = u->href();
            // Window state changes when the window system gets to it, not when the call returns.
            // That is why these values are polled, and why the answer of wait_until, whether the
            // condition came true, is itself the result.
            r.maximized = wait_until([&] { return is_maximized(w); });
            r.focus_seen = wait_until([&] { return focused.load(); });
            r.screenshot = velun::gtktest::screenshot("framework-window");

            (void)w.unmaximize();
            r.unmaximized = wait_until([&] { return !is_maximized(w); });
            // The window opened maximized, so its requested inner size shows only now: 899.6 by
            // 599.5 rounds to 900 by 600. The size is read once more after the wait, so a mismatch
            // puts the real numbers in the failure message.
            wait_until([&] { return webview_size(w).w == 900 && webview_size(w).h == 600; });
            r.restored = webview_size(w);
            (void)w.set_size({999.6, 700.4});
            // 999.6 rounds up to 1000 and 700.4 down to 700, so cutting off fractions or always
            // rounding up would both be noticed.
            wait_until([&] { return webview_size(w).w == 1000 && webview_size(w).h == 700; });
            r.sized = webview_size(w);
            (void)w.set_size({200, 100});
            // 200 by 100 lies under the minimum of 479.5 by 359.6, so the window stops at the
            // rounded minimum, 480 by 360.
            wait_until([&] { return webview_size(w).w == 480 && webview_size(w).h == 360; });
            r.shrunk = webview_size(w);
            (void)w.with_webview([&](WebKitWebView* wv) {
                // GTK keeps ownership of the icon it returns, so it must not be unreferenced here.
                // Without an icon the pointer is null and the size stays 0 by 0.
                if (GdkPixbuf* icon =
                        gtk_window_get_icon(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(wv)))))
                    r.icon = {gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon)};
            });
            r.center_ok = bool(w.center());
            // Off and then on again, so the window ends with the decorations it had. If the first
            // call fails, the second is skipped.
            r.decorations_ok = bool(w.set_decorations(false)) && bool(w.set_decorations(true));
            r.clear_ok = bool(w.clear_all_browsing_data());
            (void)w.navigate(fw::Url::parse("velun-app://localhost/index.html?second").value());
            // navigate returns before the new page has committed, and until then url() still gives
            // the old address. The query string is what tells the two addresses apart.
            wait_until([&] {
                auto u = w.url();
                return u && u->href().find("second") != std::string::npos;
            });
            if (auto u = w.url()) r.url_after_navigate = u->href();

            (void)w.close();
            // Closing is not finished when close() returns. The calls below expect the window to
            // be gone, so they wait for the Destroyed event; made earlier, some could still
            // succeed.
            wait_until([&] { return destroyed.load(); });
            // Writes success as "ok", so an operation that wrongly works on the gone window shows
            // up as a mismatch in the list of errors.
            auto text = [](const fw::Status& s) { return s ? std::string("ok") : s.error(); };
            // Eight operations that answer a status; url() follows as the ninth because its
            // success carries a value. Even the form of the clear that takes a callback has to
            // report the missing window through its return value.
            r.gone_errors = {text(w.show()),
                             text(w.focus()),
                             text(w.set_size({10, 10})),
                             text(w.navigate(fw::Url::parse("velun-app://localhost/").value())),
                             text(w.with_webview([](WebKitWebView*) {})),
                             text(w.on_window_event([](const fw::WindowEvent&) {})),
                             text(w.clear_all_browsing_data()),
                             text(w.clear_all_browsing_data([](const fw::Status&) {}))};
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

    // The "*" lets main, aux and the rebuilt main make the same load call.
    auto ctx = test_context({{"/index.html", REPORT_ON_LOAD}}, {{"test_loaded", {"*"}}});
    // Four bytes per pixel, 32 * 32 * 4 = 4096 in all. Static storage keeps them valid for as long
    // as any window could use the icon, whether or not the context makes a copy.
    static const std::string pixels(32 * 32 * 4, '\x7f');
    ctx.window_icon = {pixels, 32, 32};
    auto app = build_app(std::move(ctx), handler, setup);
    int status = velun::gtktest::run_with_timeout(app, LIMIT);
    // Has to come before the assertion: a failed ASSERT returns from the test, and destroying a
    // thread that is still joinable terminates the process. The thread is not joinable if setup
    // failed before starting it.
    if (worker.joinable()) worker.join();
    ASSERT_EQ(status, 0);

    EXPECT_EQ(r.duplicate_error, "a window with the label \"main\" already exists");
    EXPECT_TRUE(r.state_kept_first);
    EXPECT_EQ(r.main_visible, true);
    EXPECT_EQ(r.aux_visible, false);
    EXPECT_EQ(r.url_before_load, "about:blank");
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
    // The loop would pass on an empty list, so the count below it, eight statuses and one URL, is
    // part of the check.
    for (auto& e : r.gone_errors) EXPECT_EQ(e, "window not found");
    EXPECT_EQ(r.gone_errors.size(), 9u);
    EXPECT_TRUE(r.gone_from_app);
    EXPECT_EQ(r.rebuilt_label, "main");
}

// A page's calls through the whole stack: handler replies (inline, from another thread,
// twice, never), the framework's refusals, bytes, the app group and events both ways.
TEST(Framework, PageCallsReachTheHandlerOrAreRefused) {
    // `attempt` turns a settled call into {ok} or {err}, so a refusal becomes data and the script
    // goes on to its report. The 200 parallel calls prove that answer i goes to call i in whatever
    // order the threads reply. Listeners are registered before the matching emit, or the event
    // could be missed. The emit to 'other' sends 1 under the name main listens to: a promise
    // settles once, so a misrouted event would leave 1 in r.emitTo instead of {to: 'main'}.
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
    // Makes a call that is granted to main alone. Both windows load app-local pages, so it is the
    // window label that decides here.
    const char* other_page = R"(<!doctype html><html><body><script>
(async () => {
  let echo;
  try { echo = {ok: await window.__VELUN_FW__.core.invoke('test_echo', {})}; } catch (e) { echo = {err: e}; }
  await window.__VELUN_FW__.core.invoke('test_report', {echo});
})();
</script></body></html>)";

    // Guards `reports` and `reached`.
    std::mutex mu;
    std::map<std::string, json> reports;
    std::vector<std::string> reached;  // commands the handler saw
    auto handler = [&](fw::Invoke&& call) -> bool {
        const std::string cmd = call.message.command;
        {
            // Recorded before any branch, so a command missing from the list was stopped before it
            // got to the handler. The lock is released at the end of this block, because the
            // report branch takes the same mutex again.
            std::lock_guard lock(mu);
            reached.push_back(cmd);
        }
        const json* args = std::get_if<json>(&call.message.payload);
        if (cmd == "test_echo") {
            call.resolver.resolve(args ? *args : json("bytes"));
        } else if (cmd == "test_async") {
            // {i: 7} is answered with 7; a call without "i" gets the fixed text.
            json answer = args && args->contains("i") ? (*args)["i"] : json("from-thread");
            // The resolver is copied into the thread, so the answer can come after the handler has
            // returned and the Invoke is gone. Nothing waits for the thread, hence detach.
            std::thread([r = call.resolver, answer] { r.resolve(answer); }).detach();
        } else if (cmd == "test_unhandled") {
            // The command is granted, so it passes the access check and comes this far. False then
            // gives the page "Command test_unhandled not found", a different error from the
            // refusal by the access check.
            return false;
        } else if (cmd == "test_bytes") {
            // A Uint8Array and a bare ArrayBuffer both arrive as this alternative of the payload.
            // The echo is compared as a JSON array of numbers.
            const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.message.payload);
            if (bytes)
                call.resolver.resolve(*bytes);
            else
                call.resolver.reject("not a byte payload");
        } else if (cmd == "test_twice") {
            // The first answer settles the call; the rejection after it has no effect, and the
            // page sees "first".
            call.resolver.resolve("first");
            call.resolver.reject("second");
        } else if (cmd == "test_dropped") {
            // taken, never answered
        } else if (cmd == "test_emit") {
            // Emits from a thread other than the one running the handler, through its own copy of
            // the app handle. The page has its listener in place before it makes this call, so the
            // event may come before or after the call's own answer.
            std::thread([app = call.message.app()] {
                app.emit("test-event", {{"n", 42}});
            }).detach();
            call.resolver.resolve(nullptr);
        } else if (cmd == "test_report") {
            std::lock_guard lock(mu);
            reports[call.message.window.label()] = args ? *args : json();
            call.resolver.resolve(nullptr);
            // The map is keyed by label, so its size reaches 2 once both windows have reported, in
            // either order.
            if (reports.size() == 2) call.message.app().exit(0);
        } else {
            return false;
        }
        // True means the command was taken. For test_dropped the last resolver then goes away
        // unused, and the framework rejects the call with "ended without an answer", so the page
        // does not wait for ever.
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
    // The tray command is granted although no such plugin exists, so its error comes from looking
    // up the plugin and not from the access check. test_ungranted is absent, which gives the
    // refusal.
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
    // Pairs a field of main's report with its expected value. The reply to the bad event name is
    // checked on its own, by prefix.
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
    // A field missing from the report reads as null. No case expects a bare null, so a missing
    // field fails under its own name.
    for (auto& c : cases) EXPECT_EQ(m.value(c.name, json()), c.expected) << c.name;
    // rfind with position 0 can match at the start only, so this tests for a prefix; the rest of
    // the message is left open.
    EXPECT_EQ(m["badEvent"]["err"].get<std::string>().rfind("invalid event name", 0), 0u)
        << m["badEvent"];
    EXPECT_EQ(reports["other"],
              json({{"echo", {{"err", "Command test_echo not allowed by ACL"}}}}));
    EXPECT_EQ(std::count(reached.begin(), reached.end(), "test_ungranted"), 0);
    EXPECT_EQ(std::count(reached.begin(), reached.end(), "test_echo"), 1) << "only main's echo";
}

// Each frame is judged by its own document, in the window that holds it: a frame of a
// granted page is admitted, one of another origin, about:blank and srcdoc are refused, and
// none gets its parent's rights. Answers reach only the frame that called.
TEST(Framework, FramesAreJudgedByTheirOwnDocument) {
    // Goes on once four messages are in: one each from the same-origin and foreign frames and two
    // from the srcdoc frame. `done` keeps later messages from starting it again. The parent itself
    // calls through the API object of the about:blank frame, so that call must be judged by the
    // frame's document and not by the script that made it. The 5 second fallback turns a lost
    // event into 'none' in the report instead of a run that hits its limit.
    const char* parent = R"(<!doctype html><html><body><script>
const fw = window.__VELUN_FW__;
async function attempt(api, cmd, args) {
  try { return {ok: await api.core.invoke(cmd, args)}; } catch (e) { return {err: String(e)}; }
}
const frames = {};
let done = false;
window.addEventListener('message', async (e) => {
  frames[e.data.name] = e.data;
  if (done || !['same', 'foreign', 'srcdoc', 'srcdoc-late'].every((n) => frames[n])) return;
  done = true;
  const blank = document.getElementById('blank').contentWindow;
  frames.blank = {hasApi: !!blank.__VELUN_FW__,
                  echo: await attempt(blank.__VELUN_FW__, 'test_echo', {who: 'blank'})};
  const top = await Promise.all([1, 2, 3].map((i) => attempt(fw, 'test_echo', {who: 'top' + i})));
  let got;
  const heard = new Promise((res) => { got = res; setTimeout(() => res('none'), 5000); });
  await fw.event.listen('ping', (ev) => got(ev.payload));
  const emit = await attempt(fw, 'plugin:event|emit', {event: 'ping', payload: 7});
  await fw.core.invoke('test_report', {frames, top, emit, heard: await heard,
                                       topInit: window.__fromInit === true});
});
</script>
<iframe src="velun-app://localhost/frame.html?name=same"></iframe>
<iframe src="velun-app://other/frame.html?name=foreign"></iframe>
<iframe srcdoc="<script>parent.postMessage({name: 'srcdoc', hasApi: !!window.__VELUN_FW__,
  href: location.href}, '*'); window.__VELUN_FW__.core.invoke('test_echo', {who: 'srcdoc'})
  .then((v) => parent.postMessage({name: 'srcdoc-late', echo: {ok: v}}, '*'),
        (e) => parent.postMessage({name: 'srcdoc-late', echo: {err: String(e)}}, '*'));</script>">
</iframe>
<iframe id="blank"></iframe></body></html>)";
    // Served to both the 'same' and the 'foreign' frame; the query string tells it which one it
    // is. `attempt` takes a function, so the exception thrown when a frame reaches into a top
    // window of another origin is caught as well. The result leaves through postMessage, which
    // works across origins.
    const char* frame = R"(<!doctype html><html><body><script>
(async () => {
  const fw = window.__VELUN_FW__;
  const attempt = async (f) => { try { return {ok: await f()}; } catch (e) { return {err: String(e)}; } };
  const name = new URLSearchParams(location.search).get('name');
  const r = {name, hasApi: !!fw, initRan: window.__fromInit === true,
             channelVisible: '__velun_ipc_post' in window};
  const echoes = await Promise.all([1, 2].map((i) =>
      attempt(() => fw.core.invoke('test_echo', {who: name + i}))));
  r.echo = echoes;
  r.listen = await attempt(() => fw.event.listen('ping', () => {}));
  r.viaTop = await attempt(() => window.top.__VELUN_FW__.core.invoke('test_echo', {who: 'via-top'}));
  parent.postMessage(r, '*');
})();
</script></body></html>)";

    std::mutex mu;
    std::vector<std::string> echoed;  // who, as the handler saw it, with the caller's frame
    json report;
    auto handler = [&](fw::Invoke&& call) -> bool {
        const json* args = std::get_if<json>(&call.message.payload);
        if (call.message.command == "test_echo") {
            std::lock_guard lock(mu);
            std::string who = args ? args->value("who", "") : "";
            // The suffix records which kind of frame the framework says made the call, so an
            // admitted frame call that was taken for the top page would show as "same1@top". A
            // refused call leaves no entry at all.
            echoed.push_back(who + (call.acl.top_frame ? "@top" : "@frame"));
            call.resolver.resolve(who);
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
    // All of these frames live in window main, so its label cannot tell them apart; the document's
    // address has to. The listen command is granted, so the same-origin frame's failure to listen
    // comes from the rule that events go to the top frame, not from a refused command.
    auto app = build_app(test_context({{"/parent.html", parent}, {"/frame.html", frame}},
                                      {{"test_echo", {"main"}},
                                       {"test_report", {"main"}},
                                       {"plugin:event|listen", {"main"}},
                                       {"plugin:event|emit", {"main"}}}),
                         handler, setup);
    ASSERT_EQ(velun::gtktest::run_with_timeout(app, LIMIT), 0);

    const std::string refusal = "Command test_echo not allowed by ACL";
    const json refused = {{"err", refusal}};
    const json& f = report["frames"];
    EXPECT_EQ(report["top"], json::array({{{"ok", "top1"}}, {{"ok", "top2"}}, {{"ok", "top3"}}}));
    EXPECT_EQ(report["emit"], json({{"ok", nullptr}}));
    EXPECT_EQ(report["heard"], 7) << "events keep reaching the top frame";
    EXPECT_EQ(report["topInit"], true);

    const json& same = f["same"];
    EXPECT_EQ(same["hasApi"], true);
    EXPECT_EQ(same["channelVisible"], false) << "the page never holds the channel itself";
    EXPECT_EQ(same["initRan"], false) << "the init script runs in the top frame only";
    EXPECT_EQ(same["echo"], json::array({{{"ok", "same1"}}, {{"ok", "same2"}}}))
        << "a granted frame is admitted and each call gets its own answer";
    EXPECT_EQ(same["listen"], json({{"err", "events reach the top frame only"}}));
    // The error text belongs to the web engine, so just its presence is checked.
    EXPECT_TRUE(same["viaTop"].contains("err")) << "app-local pages are origins of their own";

    const json& foreign = f["foreign"];
    EXPECT_EQ(foreign["hasApi"], true);
    EXPECT_EQ(foreign["echo"], json::array({refused, refused}));
    EXPECT_TRUE(foreign["viaTop"].contains("err")) << foreign["viaTop"];
    EXPECT_EQ(f["srcdoc"]["hasApi"], true);
    EXPECT_EQ(f["srcdoc"]["href"], "about:srcdoc");
    EXPECT_EQ(f["srcdoc-late"]["echo"], refused);
    EXPECT_EQ(f["blank"]["hasApi"], true);
    EXPECT_EQ(f["blank"]["echo"], refused) << "about:blank never borrows its parent's rights";

    // Calls from different frames arrive in no fixed order, so the list is sorted before it is
    // compared. The comparison is exact: a single extra entry, such as "foreign1@frame" or
    // "blank@top", fails it.
    std::sort(echoed.begin(), echoed.end());
    EXPECT_EQ(echoed, (std::vector<std::string>{"same1@frame", "same2@frame", "top1@top",
                                                "top2@top", "top3@top"}));
}

// While a window is still loading another address, calls of the page it shows keep that
// page's rights: a page cannot borrow those of an address the window merely started to open.
// The same holds for a frame that started to load another address.
TEST(Framework, PendingNavigationLendsNoRights) {
    // A server that accepts connections and never answers keeps the navigation pending.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zeroed, so the port is 0 and the system picks a free one. getsockname reads back which port
    // it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The kernel completes connections to a listening socket by itself, so the browser connects
    // without any accept() here and then waits for a response.
    ASSERT_EQ(listen(fd, 16), 0);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::string remote = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));

    // The frame is tested first: its message arrives with its result, and only then does the page
    // start its own navigation through test_go. That call is not awaited. The page is still shown
    // 700 ms later, with the navigation under way, and that is when it tries test_echo and reports
    // both results.
    std::string page = R"(<!doctype html><html><body><script>
const attempt = async () => {
  try { return {ok: await window.__VELUN_FW__.core.invoke('test_echo', {})}; } catch (e) { return {err: e}; }
};
window.addEventListener('message', async (e) => {
  const frame = e.data;
  window.__VELUN_FW__.core.invoke('test_go', {});
  setTimeout(async () => {
    await window.__VELUN_FW__.core.invoke('test_report', {echo: await attempt(), frame});
  }, 700);
});
</script><iframe src="frame.html"></iframe></body></html>)";
    // Built at run time because the port is not known before. The frame's document stays in place
    // while its new address is pending, so its timer still fires and makes the call from the old
    // page.
    std::string frame = R"(<!doctype html><html><body><script>
location.href = ')" + remote +
                        R"(/frame';
setTimeout(async () => {
  let echo;
  try { echo = {ok: await window.__VELUN_FW__.core.invoke('test_echo', {})}; } catch (e) { echo = {err: e}; }
  parent.postMessage(echo, '*');
}, 700);
</script></body></html>)";

    json report;
    auto handler = [&](fw::Invoke&& call) -> bool {
        if (call.message.command == "test_go") {
            // Answers whether the navigation could be started, not whether it arrived anywhere.
            call.resolver.resolve(
                call.message.window.navigate(fw::Url::parse(remote + "/").value()).ok());
            return true;
        }
        if (call.message.command == "test_echo") {
            // Granted to the remote address alone, so this answer in the report would mean that a
            // local page was judged by the address being opened.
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
    // The grants stay empty here because test_context makes app-local ones, and this test needs
    // some for the remote address too.
    auto ctx = test_context({{"/index.html", page}, {"/frame.html", frame}}, {});
    fw::CommandGrant to_remote;
    to_remote.url = fw::UrlPattern::compile(remote).value();
    to_remote.windows = {"main"};
    ctx.access.allowed["test_echo"] = {to_remote};
    // Granted to both addresses, so the report gets through whichever one the framework goes by. A
    // wrong decision then shows as "admitted" in the report instead of as a run that times out.
    ctx.access.allowed["test_report"] = {velun::gtktest::app_local_grant({"main"}), to_remote};
    ctx.access.allowed["test_go"] = {velun::gtktest::app_local_grant({"main"})};
    auto app = build_app(std::move(ctx), handler, setup);
    int status = velun::gtktest::run_with_timeout(app, LIMIT);
    // Closing the socket earlier could make the pending navigation fail, so it waits for the run
    // to end. It comes before the assertion so that a failed run closes it too.
    close(fd);
    ASSERT_EQ(status, 0);
    const json refused = {{"err", "Command test_echo not allowed by ACL"}};
    EXPECT_EQ(report, json({{"echo", refused}, {"frame", refused}}));
}

// Threads may still hold handles when the loop ends: a call then answers an error instead of
// waiting for work nobody will do, and events or answers sent then go nowhere.
TEST(Framework, HandlesAnswerOnceTheLoopHasEnded) {
    // The order matters: test_keep hands over a resolver, test_busy starts the clear and the exit
    // timer, and then the script blocks the page for 4 seconds.
    const char* busy_page = R"(<!doctype html><html><body><script>
window.__VELUN_FW__.core.invoke('test_keep', {}).catch(() => {});
window.__VELUN_FW__.core.invoke('test_busy', {});
// The page stays busy, so work started in it now cannot finish before the loop ends.
const end = Date.now() + 4000;
while (Date.now() < end) {}
</script></body></html>)";

    // Both outlive the loop: a call that was not answered and a window handle, to be used after
    // the run has returned.
    std::optional<fw::Resolver> kept;
    std::optional<fw::Window> main_window;
    // Shared with the clearing thread, which may have to be detached and could then outlive this
    // test. The thread holds its own reference to the promise and its own window handle, and
    // nothing of the test's stack.
    auto cleared = std::make_shared<std::promise<fw::Status>>();
    auto cleared_done = cleared->get_future();
    std::thread clearer;
    auto handler = [&](fw::Invoke&& call) -> bool {
        if (call.message.command == "test_keep") {
            // The copy keeps the call open after the Invoke is gone. Without it the call would be
            // rejected as ended without an answer.
            kept = call.resolver;
            return true;
        }
        if (call.message.command != "test_busy") return false;
        call.resolver.resolve(nullptr);
        // Without a callback, the clear waits for its outcome. On a thread of its own it leaves
        // the handler free to return and the loop free to run on to its exit.
        clearer = std::thread([cleared, w = call.message.window] {
            cleared->set_value(w.clear_all_browsing_data());
        });
        // Ends the loop 700 ms from now, well inside the 4000 ms for which the page is busy, so
        // the clear is still pending at that moment. G_SOURCE_REMOVE makes the timer fire once.
        g_timeout_add(
            700,
            [](gpointer p) -> gboolean {
                static_cast<fw::App*>(p)->exit(0);
                return G_SOURCE_REMOVE;
            },
            new fw::App(call.message.app()));
        return true;
    };
    auto setup = [&](fw::App& app) -> fw::Status {
        auto w = fw::WindowBuilder(app, "main", fw::WebviewUrl::from_app("index.html")).build();
        if (!w) return fw::fail(w.error());
        main_window = *w;
        return {};
    };
    auto app = build_app(test_context({{"/index.html", busy_page}},
                                      {{"test_keep", {"main"}}, {"test_busy", {"main"}}}),
                         handler, setup);
    ASSERT_EQ(velun::gtktest::run_with_timeout(app, LIMIT), 0);

    // Waits on the future instead of joining, so a clear that hangs becomes a failed test and not
    // a stuck one.
    bool clear_returned =
        cleared_done.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (clear_returned) {
        clearer.join();
        EXPECT_FALSE(cleared_done.get()) << "the clear could not have finished";
    } else {
        // A thread that is still joinable would terminate the process when destroyed, and joining
        // it would wait on the hung call.
        clearer.detach();
        ADD_FAILURE() << "clearing browsing data still waits after the loop ended";
    }

    struct Late {
        std::string show, build;
    } late;
    ASSERT_TRUE(main_window);
    ASSERT_TRUE(kept);
    // The calls come from another thread, where they would normally hand their work to the main
    // loop. Emitting and resolving have no result to check; it is enough that they return. The
    // thread is joined at once, so capturing by reference is fine.
    std::thread([&] {
        app.emit("late-event", {{"n", 1}});
        kept->resolve("late");
        auto text = [](const fw::Status& s) { return s ? std::string("ok") : s.error(); };
        late.show = text(main_window->show());
        auto w = fw::WindowBuilder(app, "late", fw::WebviewUrl::from_app("index.html")).build();
        late.build = w ? std::string("built") : w.error();
    }).join();
    EXPECT_EQ(late.show, "event loop not running");
    EXPECT_EQ(late.build, "event loop not running");
}

// Values a page controls never crash the layer: deep nesting, broken UTF-16, odd numbers.
TEST(Framework, HostilePageValuesGetAnError) {
    // nested(2) gives [[[]]], so the depth counts the wraps around an empty array. The other
    // values are half of a UTF-16 pair in a command name and in an argument, a resource id of 2 to
    // the 64th, which does not fit in 64 bits, a negative id, an id given as text, and a command
    // that is a number. Errors go through String(), because an Error object put straight into JSON
    // would lose its message.
    const char* page = R"(<!doctype html><html><body><script>
const fw = window.__VELUN_FW__;
async function attempt(cmd, args) {
  try { return {ok: await fw.core.invoke(cmd, args)}; } catch (e) { return {err: String(e)}; }
}
function nested(depth) { let v = []; for (let i = 0; i < depth; i++) v = [v]; return v; }
(async () => {
  const r = {};
  for (const depth of [100, 5000, 30000, 50000]) {
    r['echo' + depth] = await attempt('test_echo', {deep: nested(depth)});
    r['emit' + depth] = await attempt('plugin:event|emit', {event: 'deep', payload: nested(depth)});
  }
  r.surrogateCmd = await attempt('test_\ud800', {});
  r.surrogateArg = await attempt('test_echo', {s: 'a\udc00b'});
  r.hugeRid = await attempt('plugin:resources|close', {rid: 2 ** 64});
  r.negativeRid = await attempt('plugin:resources|close', {rid: -1});
  r.wrongRid = await attempt('plugin:resources|close', {rid: '1'});
  r.wrongCmd = await attempt(42, {});
  await fw.core.invoke('test_report', r);
})();
</script></body></html>)";

    json report;
    auto serve = [](fw::Invoke& call) -> bool {
        if (call.message.command != "test_echo") return false;
        const json* args = std::get_if<json>(&call.message.payload);
        call.resolver.resolve(args ? *args : json());
        return true;
    };
    ASSERT_EQ(run_until_report(page,
                               {{"test_echo", {"main"}},
                                {"plugin:event|emit", {"main"}},
                                {"plugin:resources|close", {"main"}}},
                               serve, report),
              0);

    // Builds the same value as the page's nested(): 0 gives [] and 2 gives [[[]]]. The inner value
    // is moved at each step; copying it would walk the whole depth again every time.
    auto nested = [](int depth) {
        json v = json::array();
        for (int i = 0; i < depth; ++i) v = json::array({std::move(v)});
        return v;
    };
    // The page's own serialiser sets the limit; whatever it lets through is served.
    EXPECT_EQ(report["echo5000"], json({{"ok", {{"deep", nested(5000)}}}}));
    // At the greater depths both a served call and an error are accepted. An entry that is an
    // object shows that the call was answered; a missing one reads as null and fails.
    for (auto depth : {"100", "5000", "30000", "50000"}) {
        EXPECT_TRUE(report["echo" + std::string(depth)].is_object()) << depth;
        EXPECT_TRUE(report["emit" + std::string(depth)].is_object()) << depth;
    }
    EXPECT_EQ(report["surrogateCmd"],
              json({{"err", "invoke: the command name must be valid text"}}));
    EXPECT_EQ(report["surrogateArg"], json({{"err", "invalid IPC arguments"}}));
    EXPECT_EQ(report["wrongCmd"], json({{"err", "invoke: the command name must be a string"}}));
    // All three bad ids must be turned down with an error that names the argument and the command;
    // the reason after the colon may differ.
    const std::string rid_error = "invalid args `rid` for command `plugin:resources|close`: ";
    for (auto name : {"hugeRid", "negativeRid", "wrongRid"})
        EXPECT_EQ(report[name]["err"].get<std::string>().rfind(rid_error, 0), 0u) << report[name];
}

// What a page replaces after load (Promise, JSON, Object.prototype, Function.prototype) must
// neither see a call's key nor change where a call goes or what it answers.
TEST(Framework, PageOverridesNeitherRerouteNorForgeCalls) {
    // The setters on Object.prototype fire if the call code assigns a plain property named json,
    // bytes, key or cmd, and each hit is noted in `seen`. The replaced functions return forged
    // values, so a call that used one of them would show it, as 'forged-parse' in an answer or
    // {"forged":true} in the arguments. `fw` and the real `then` are taken before anything is
    // replaced.
    const char* page = R"(<!doctype html><html><body><script>
const fw = window.__VELUN_FW__;
const realThen = Promise.prototype.then;
const r = {seen: []};
(async () => {
  // Everything below runs after load, as a hostile or careless page would do it.
  for (const name of ['json', 'bytes', 'key', 'cmd'])
    Object.defineProperty(Object.prototype, name,
        {set(v) { r.seen.push(name + ':' + this.key); }, configurable: true});
  Promise.prototype.then = function(ok, bad) {
    return Reflect.apply(realThen, this, [() => ok && ok('{"ok":"forged"}'), bad]);
  };
  JSON.parse = () => ({ok: 'forged-parse'});
  JSON.stringify = () => '{"forged":true}';
  Object.prototype.hasOwnProperty = () => false;
  Function.prototype.call = function() { return 'forged-call'; };
  Array.isArray = () => false;
  String = () => 'forged-string';
  const attempt = async (cmd, args) => {
    try { return {ok: await fw.core.invoke(cmd, args)}; } catch (e) { return {err: e}; }
  };
  r.echo = await attempt('test_echo', {a: 1});
  r.byteEcho = await attempt('test_echo', new Uint8Array([1, 2, 3]));
  r.refused = await attempt('test_fail', {});
  let got;
  const heard = new Promise((res) => {
    got = res;
    setTimeout(() => res('none'), 5000);
  });
  await fw.event.listen('ping', (e) => got(e.payload));
  r.emit = await attempt('plugin:event|emit', {event: 'ping', payload: 7});
  r.heard = await heard;
  await fw.core.invoke('test_report', r);
})();
</script></body></html>)";

    json report;
    // What arrived on the C++ side. The page's report alone could not tell whether arguments were
    // changed on the way in.
    std::vector<json> echoed;
    auto serve = [&](fw::Invoke& call) -> bool {
        const json* args = std::get_if<json>(&call.message.payload);
        if (call.message.command == "test_echo") {
            // Bytes are turned into an array of numbers, so both kinds of payload can be compared
            // as JSON: a Uint8Array of 1, 2, 3 becomes [1,2,3].
            json v = args ? *args : json(std::get<std::vector<std::uint8_t>>(call.message.payload));
            echoed.push_back(v);
            call.resolver.resolve(v);
            return true;
        }
        if (call.message.command == "test_fail") {
            call.resolver.reject("refused for real");
            return true;
        }
        return false;
    };
    ASSERT_EQ(run_until_report(page,
                               {{"test_echo", {"main"}},
                                {"test_fail", {"main"}},
                                {"plugin:event|listen", {"main"}},
                                {"plugin:event|emit", {"main"}}},
                               serve, report),
              0);
    EXPECT_EQ(report["seen"], json::array()) << "no setter saw a call";
    EXPECT_EQ(report["echo"], json({{"ok", {{"a", 1}}}}));
    EXPECT_EQ(report["byteEcho"], json({{"ok", {1, 2, 3}}}));
    EXPECT_EQ(report["refused"], json({{"err", "refused for real"}}));
    EXPECT_EQ(report["emit"], json({{"ok", nullptr}}));
    EXPECT_EQ(report["heard"], 7);
    // Exactly two calls, in the order the page made them, with their real arguments.
    EXPECT_EQ(echoed, (std::vector<json>{{{"a", 1}}, {1, 2, 3}}));
}

// A window that goes away while its calls are pending: answering them later, from any
// thread, or dropping them, is harmless.
TEST(Framework, CallsOutliveTheirWindow) {
    const char* page = R"(<!doctype html><html><body><script>
window.__VELUN_FW__.core.invoke('test_hold', {n: 1});
window.__VELUN_FW__.core.invoke('test_hold', {n: 2});
window.__VELUN_FW__.core.invoke('test_hold', {n: 3});
</script></body></html>)";

    std::mutex mu;
    // Holding the whole Invoke keeps its resolver alive, so the page's call stays pending after
    // the handler has returned.
    std::vector<fw::Invoke> held;
    std::thread worker;
    bool answered_all = false;
    auto handler = [&](fw::Invoke&& call) -> bool {
        // aux loads the same page and makes the same three calls. They are turned away, so `held`
        // counts main's calls alone and the third entry is main's third call.
        if (call.message.command != "test_hold" || call.message.window.label() != "main")
            return false;
        std::lock_guard lock(mu);
        held.push_back(std::move(call));
        if (held.size() < 3) return true;
        // The third is answered at once; the window then goes with the others pending.
        held.back().resolver.resolve(nullptr);
        // Takes its own copies of the window and app handles, since the vector is changed below.
        // The handler still holds the mutex when the thread starts; the thread locks it much
        // later, after the window is gone.
        worker = std::thread([&, w = held.back().message.window, app = held.back().message.app()] {
            std::atomic<bool> gone{false};
            (void)w.on_window_event([&](const fw::WindowEvent& e) {
                if (e.kind == fw::WindowEventKind::Destroyed) gone = true;
            });
            (void)w.close();
            // The answers below must come after the window is destroyed, which is the case under
            // test.
            wait_until([&] { return gone.load(); });
            {
                std::lock_guard lock(mu);
                // The two ways a pending call can end are both tried without its window: the first
                // is answered, the second destroyed with no answer. The third was answered while
                // the window was still open.
                held[0].resolver.resolve("late");  // from this thread
                held.erase(held.begin() + 1);      // dropped unanswered
            }
            // aux outlives main and serves as a way to the main thread that still works.
            auto aux = app.get_window("aux");
            // Runs after the answers posted above: the main thread is past them then.
            answered_all = aux && aux->with_webview([](WebKitWebView*) {}).ok();
            app.exit(0);
        });
        return true;
    };
    auto setup = [&](fw::App& app) -> fw::Status {
        for (auto label : {"main", "aux"}) {
            auto w = fw::WindowBuilder(app, label, fw::WebviewUrl::from_app("index.html"))
                         .visible(std::string(label) == "main")
                         .build();
            if (!w) return fw::fail(w.error());
        }
        return {};
    };
    auto app =
        build_app(test_context({{"/index.html", page}}, {{"test_hold", {"*"}}}), handler, setup);
    int status = velun::gtktest::run_with_timeout(app, LIMIT);
    // Joined before the test returns, because the thread works on `held`, `mu` and `answered_all`
    // by reference.
    if (worker.joinable()) worker.join();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(answered_all);
}

// A failure nobody expected is no reply: a command body, a window-event listener or a web-view
// closure that throws stops the whole process at once, with one line on standard error.
void run_failing(const std::string& where) {
    std::thread worker;
    // `where` picks the place that throws. The page's load call is the trigger for all three, so
    // the loop is running and the window exists by then.
    auto handler = [&](fw::Invoke&& call) -> bool {
        if (call.message.command != "test_loaded") return false;
        fw::Window w = call.message.window;
        if (where == "command body") throw std::runtime_error("body broke");
        if (where == "window event listener") {
            (void)w.on_window_event([](const fw::WindowEvent& e) {
                if (e.kind == fw::WindowEventKind::Resized)
                    throw std::runtime_error("listener broke");
            });
            (void)w.set_size({700, 500});
        }
        if (where == "web view closure") {
            // Asked for on a worker but run on the main thread, so the exception comes up there as
            // queued work and not in the thread that made the request.
            worker = std::thread([w] {
                (void)w.with_webview(
                    [](WebKitWebView*) { throw std::runtime_error("closure broke"); });
            });
        }
        call.resolver.resolve(nullptr);
        return true;
    };
    auto setup = [](fw::App& app) -> fw::Status {
        auto w = fw::WindowBuilder(app, "main", fw::WebviewUrl::from_app("index.html")).build();
        return w ? fw::Status{} : fw::fail(w.error());
    };
    auto app = build_app(test_context({{"/index.html", REPORT_ON_LOAD}}, {{"test_loaded", {"*"}}}),
                         handler, setup);
    // The status does not matter: a run that ends at all, even at its time limit, leads to the
    // plain exit below.
    velun::gtktest::run_with_timeout(app, std::chrono::seconds(60));
    if (worker.joinable()) worker.join();
    std::exit(0);  // survived: the death test fails
}

TEST(FrameworkDeathTest, UnexpectedExceptionsStopTheProcess) {
    // In this style the child process starts the test program afresh instead of carrying on from a
    // bare fork, which matters for a program with GTK and threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // `line` is a regular expression matched against the child's standard error. It names the
    // place that caught the exception as well as its text, and the newline at its end leaves no
    // room for more on that line.
    struct Case {
        const char* where;
        const char* line;
    } cases[] = {
        {"command body", "^internal failure in a page call: body broke\n"},
        {"window event listener", "^internal failure in a window signal handler: listener broke\n"},
        {"web view closure", "^internal failure in work for the main thread: closure broke\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        // The child has to die by SIGABRT. If the exception were swallowed, run_failing would
        // reach its exit with status 0, and the case would fail.
        EXPECT_EXIT(run_failing(c.where), testing::KilledBySignal(SIGABRT), c.line);
    }
}
