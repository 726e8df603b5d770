// The app, path, window and webview command groups, called by a page in a real window under
// the shell's real grant.
#include <glib.h>
#include <unistd.h>

#include <climits>

#include "plugins_harness.hpp"

using namespace plugins_test;

namespace {

// The process's working directory, or "/" when getcwd fails, for instance because the path does
// not fit in PATH_MAX bytes. The resolveRel case puts it in front of its expected path, so the
// directory must stay the same from building the table until the page makes its calls.
std::string cwd() {
    char buf[PATH_MAX];
    // The text is copied into the returned string, so nothing points into the local buffer
    // afterwards.
    return getcwd(buf, sizeof buf) ? buf : "/";
}

// Besides being the identifier command's answer, this is the directory name under the user data
// and config directories in the appData, appConfigFile and appLog cases.
const std::string ID = "qy.velun.desktop.care-board";

// Builds the full error text for a call that lacks a required argument. The command name goes in
// twice: for "plugin:path|normalize" and "path" the result is "invalid args `path` for command
// `plugin:path|normalize`: command plugin:path|normalize missing required key path".
std::string missing(const std::string& cmd, const std::string& key) {
    return "invalid args `" + key + "` for command `" + cmd + "`: command " + cmd +
           " missing required key " + key;
}

}  // namespace

// The table serves twice: calls_of turns it into the calls the page makes, and expect_cases later
// compares the page's report with the same rows. A new case therefore needs just one new row.
TEST(PluginsInfo, AppAndPathGroups) {
    // GLib is asked for the directories instead of writing them out, so the expected paths follow
    // the environment the test runs in. GLib owns the returned strings; these are copies.
    const std::string data = g_get_user_data_dir(), config = g_get_user_config_dir();
    // Order matters for the listener rows: unlistenAgain expects an error because unlisten has
    // already removed handler 7. In the path rows, join keeps "/d" as an ordinary part (a/c/d),
    // while resolve starts again at an absolute part: "/tmp" drops "x", then "a" and "../b" give
    // /tmp/b. Normalizing "../x/../../y" cancels only x and leaves ../../y, but ".." at the root
    // goes nowhere, so "/../a" is /a. Directory names are taken as appData, app_config or AppLog,
    // and also as a number.
    const std::vector<Case> cases = {
        {"name", "plugin:app|name", json::object(), ok("Velun-care-board")},
        {"version", "plugin:app|version", json::object(), ok("1.0.0")},
        {"identifier", "plugin:app|identifier", json::object(), ok(ID)},
        {"fwVersion", "plugin:app|framework_version", json::object(), ok("1.0.0")},
        {"bundle", "plugin:app|bundle_type", json::object(), ok(nullptr)},
        {"multi", "plugin:app|supports_multiple_windows", json::object(), ok(true)},
        {"listen", "plugin:app|register_listener", {{"event", "app-ev"}, {"handler", 7}}, ok(7)},
        {"unlisten",
         "plugin:app|remove_listener",
         {{"event", "app-ev"}, {"handler", 7}},
         ok(nullptr)},
        {"unlistenAgain",
         "plugin:app|remove_listener",
         {{"event", "app-ev"}, {"handler", 7}},
         err("no listener 7 for app event app-ev")},
        {"listenNoHandler",
         "plugin:app|register_listener",
         {{"event", "app-ev"}},
         err(missing("plugin:app|register_listener", "handler"))},
        {"icon", "plugin:app|default_window_icon", json::object(),
         err("Command plugin:app|default_window_icon not allowed by ACL")},
        {"hide", "plugin:app|app_hide", json::object(),
         err("Command plugin:app|app_hide not allowed by ACL")},

        {"norm", "plugin:path|normalize", {{"path", "/a/./b/../c//"}}, ok("/a/c")},
        {"normUp", "plugin:path|normalize", {{"path", "../x/../../y"}}, ok("../../y")},
        {"normRootUp", "plugin:path|normalize", {{"path", "/../a"}}, ok("/a")},
        {"normEmpty", "plugin:path|normalize", {{"path", ""}}, ok(".")},
        {"normMissing", "plugin:path|normalize", json::object(),
         err(missing("plugin:path|normalize", "path"))},
        {"normNumber",
         "plugin:path|normalize",
         {{"path", 5}},
         err("invalid args `path` for command `plugin:path|normalize`: invalid type: integer `5`, "
             "expected a string")},
        {"join", "plugin:path|join", {{"paths", {"a", "b/../c", "/d", ""}}}, ok("a/c/d")},
        {"joinNotArray",
         "plugin:path|join",
         {{"paths", "a"}},
         err("invalid args `paths` for command `plugin:path|join`: expected an array of texts")},
        {"resolveAbs",
         "plugin:path|resolve",
         {{"paths", {"x", "/tmp", "a", "../b"}}},
         ok("/tmp/b")},
        {"resolveRel", "plugin:path|resolve", {{"paths", {"rel", "./f"}}}, ok(cwd() + "/rel/f")},
        {"base", "plugin:path|basename", {{"path", "/a/b.txt/"}}, ok("b.txt")},
        {"baseExt", "plugin:path|basename", {{"path", "/a/b.txt"}, {"ext", ".txt"}}, ok("b")},
        {"baseRoot", "plugin:path|basename", {{"path", "/"}}, err("path / has no file name")},
        {"dir", "plugin:path|dirname", {{"path", "/a/b/"}}, ok("/a")},
        {"dirTop", "plugin:path|dirname", {{"path", "/a"}}, ok("/")},
        {"dirBare", "plugin:path|dirname", {{"path", "a"}}, ok(".")},
        {"ext", "plugin:path|extname", {{"path", "/x/archive.tar.gz"}}, ok("gz")},
        {"extDotFile",
         "plugin:path|extname",
         {{"path", "/x/.bashrc"}},
         err("path /x/.bashrc has no extension")},
        {"abs", "plugin:path|is_absolute", {{"path", "/x"}}, ok(true)},
        {"rel", "plugin:path|is_absolute", {{"path", "x"}}, ok(false)},
        {"appData",
         "plugin:path|resolve_directory",
         {{"directory", "appData"}},
         ok(data + "/" + ID)},
        {"appConfigFile",
         "plugin:path|resolve_directory",
         {{"directory", "app_config"}, {"path", "settings.json"}},
         ok(config + "/" + ID + "/settings.json")},
        {"appLog",
         "plugin:path|resolve_directory",
         {{"directory", "AppLog"}},
         ok(data + "/" + ID + "/logs")},
        {"home", "plugin:path|resolve_directory", {{"directory", "home"}}, ok(g_get_home_dir())},
        {"tempByNumber", "plugin:path|resolve_directory", {{"directory", 21}}, ok(g_get_tmp_dir())},
        {"unknownDir",
         "plugin:path|resolve_directory",
         {{"directory", "attic"}},
         err("invalid args `directory` for command `plugin:path|resolve_directory`: unknown base "
             "directory \"attic\"")},
        {"dirOutOfRange",
         "plugin:path|resolve_directory",
         {{"directory", 0}},
         err("invalid args `directory` for command `plugin:path|resolve_directory`: unknown base "
             "directory 0")},
    };

    // The callback below uses h by reference, so h has to live until run returns.
    Harness h;
    // Filled inside the callback and compared after run has returned, so a mismatch cannot keep
    // the application from reaching its exit call.
    json report;
    // The page API's app module reaches the listener commands too.
    const std::string modules = R"(
  const a = fw.app;
  await report({registered: await a.registerListener({event: 'app-mod', handler: 9}),
                removed: await a.removeListener({event: 'app-mod', handler: 9})});
)";
    // Starts as null, which differs from the expected object, so a report that never gets stored
    // fails the last comparison.
    json module_report;
    // The page sends the table's report first and the extra script's report second, and
    // next_report must be called in that same order. Exiting with 0 ends the application and
    // becomes the status checked below.
    int status = h.run(runner_page(calls_of(cases), modules), [&](fw::App app, fw::Window) {
        report = h.next_report();
        module_report = h.next_report();
        app.exit(0);
    });
    // Stops here on any other status, since the reports might then be incomplete and their
    // mismatches would hide the real cause.
    ASSERT_EQ(status, 0);
    expect_cases(cases, report);
    // Registering resolves to the handler number that was passed in, and removing resolves to
    // null, as in the listen and unlisten rows of the table.
    EXPECT_EQ(module_report, json({{"registered", 9}, {"removed", nullptr}}));
}

// Fixed answers go through the table, while answers that depend on the display come back in a
// second report and are checked against GDK or for plausibility.
TEST(PluginsInfo, WindowAndWebviewGroups) {
    // The title and the 800 by 600 size are those of the harness window. It has no menu bar, so
    // the web view sits at 0,0 and is as large as the window's inside. The two devtools rows call
    // the same toggle, which answers with the new state, so they must stay together and in this
    // order. A point far off every monitor gives null, while a coordinate of the wrong type gives
    // an error.
    const std::vector<Case> cases = {
        {"title", "plugin:window|title", json::object(), ok("Plugins test")},
        {"all", "plugin:window|get_all_windows", json::object(), ok({"main"})},
        {"webviews", "plugin:webview|get_all_webviews", json::object(),
         ok({{{"label", "main"}, {"windowLabel", "main"}}})},
        {"scale", "plugin:window|scale_factor", json::object(), ok(1)},
        {"visible", "plugin:window|is_visible", json::object(), ok(true)},
        {"decorated", "plugin:window|is_decorated", json::object(), ok(true)},
        {"resizable", "plugin:window|is_resizable", json::object(), ok(true)},
        {"maximizable", "plugin:window|is_maximizable", json::object(), ok(true)},
        {"minimizable", "plugin:window|is_minimizable", json::object(), ok(true)},
        {"closable", "plugin:window|is_closable", json::object(), ok(true)},
        {"enabled", "plugin:window|is_enabled", json::object(), ok(true)},
        {"fullscreen", "plugin:window|is_fullscreen", json::object(), ok(false)},
        {"minimized", "plugin:window|is_minimized", json::object(), ok(false)},
        {"onTop", "plugin:window|is_always_on_top", json::object(), ok(false)},
        {"theme", "plugin:window|theme", json::object(), ok("light")},
        {"byLabel", "plugin:window|title", {{"label", "main"}}, ok("Plugins test")},
        {"noSuchWindow", "plugin:window|title", {{"label", "nope"}}, err("window not found")},
        {"activity", "plugin:window|activity_name", json::object(),
         err("activity_name is unsupported on this platform")},
        {"scene", "plugin:window|scene_identifier", json::object(),
         err("scene_identifier is unsupported on this platform")},
        {"setSize",
         "plugin:window|set_size",
         {{"width", 10}, {"height", 10}},
         err("Command plugin:window|set_size not allowed by ACL")},
        {"innerSize", "plugin:window|inner_size", json::object(),
         ok({{"width", 800}, {"height", 600}})},
        {"webviewSize", "plugin:webview|webview_size", json::object(),
         ok({{"width", 800}, {"height", 600}})},
        {"webviewPos", "plugin:webview|webview_position", json::object(), ok({{"x", 0}, {"y", 0}})},
        {"pointBad",
         "plugin:window|monitor_from_point",
         {{"x", "left"}, {"y", 0}},
         err("invalid args `x` for command `plugin:window|monitor_from_point`: expected a number")},
        {"pointOff", "plugin:window|monitor_from_point", {{"x", -50000}, {"y", 0}}, ok(nullptr)},
        {"devtoolsOpen", "plugin:webview|internal_toggle_devtools", json::object(), ok(true)},
        {"devtoolsClose", "plugin:webview|internal_toggle_devtools", json::object(), ok(false)},
    };
    // Values that depend on the display, compared against GDK below, and the maximize toggle.
    const std::string extra = R"(
  const q = {};
  for (const c of ['available_monitors', 'primary_monitor', 'current_monitor', 'cursor_position',
                   'inner_position', 'outer_position', 'outer_size'])
    q[c] = await attempt('plugin:window|' + c, {});
  q.atPoint = await attempt('plugin:window|monitor_from_point', {x: 10, y: 10});
  const waitFor = async (want) => {
    for (let i = 0; i < 200; i++) {
      if ((await fw.core.invoke('plugin:window|is_maximized', {})) === want) return true;
      await sleep(50);
    }
    return false;
  };
  q.toggle = await attempt('plugin:window|internal_toggle_maximize', {});
  q.maximized = await waitFor(true);
  await fw.core.invoke('plugin:window|internal_toggle_maximize', {});
  q.restored = await waitFor(false);
  await report(q);
)";

    Harness h;
    json report, queries;
    // The extra script runs after the table, so the size rows see the window before it is
    // maximized; the script itself also reads positions and sizes before toggling. Its waitFor
    // polls up to 200 times with 50 ms between tries, about 10 seconds plus the time of the calls,
    // because the window manager applies a maximize request later.
    int status = h.run(runner_page(calls_of(cases), extra), [&](fw::App app, fw::Window) {
        report = h.next_report();
        queries = h.next_report();
        app.exit(0);
    });
    ASSERT_EQ(status, 0);
    expect_cases(cases, report);

    // The test shares its process with the application, so GDK's default display is the one the
    // commands asked about.
    GdkDisplay* d = gdk_display_get_default();
    ASSERT_NE(d, nullptr);
    // With exactly one monitor, the primary monitor, the current one and the one at point 10,10
    // must all be the same. A display with more would make those comparisons meaningless, so the
    // test stops here.
    ASSERT_EQ(gdk_display_get_n_monitors(d), 1);
    GdkRectangle geo;
    gdk_monitor_get_geometry(gdk_display_get_monitor(d, 0), &geo);
    // Reading an absent "ok" member gives null, whose size is 0, so a failed query stops at the
    // next assertion, which prints all the answers.
    const json monitors = queries["available_monitors"]["ok"];
    ASSERT_EQ(monitors.size(), 1u) << queries;
    // Refers into monitors, and is valid only because the size was just checked: indexing a const
    // array past its end is undefined.
    const json& m = monitors[0];
    EXPECT_EQ(m["size"], json({{"width", geo.width}, {"height", geo.height}}));
    EXPECT_EQ(m["position"], json({{"x", geo.x}, {"y", geo.y}}));
    // At a scale of 1 logical and physical pixels are equal, so the geometry from GDK can be
    // compared above without conversion.
    EXPECT_EQ(m["scaleFactor"], 1);
    // Panels and docks may take space from the work area, so it can be narrower than the monitor
    // but not wider.
    EXPECT_TRUE(m["workArea"]["size"]["width"].get<int>() <= geo.width) << m;
    // Whole objects are compared here and in the next two lines, so every field must agree and not
    // just size and position.
    EXPECT_EQ(queries["primary_monitor"]["ok"], m);
    EXPECT_EQ(queries["current_monitor"]["ok"], m);
    EXPECT_EQ(queries["atPoint"]["ok"], m);

    // The pointer may be anywhere when the test runs, so only the type of its coordinates is
    // checked.
    const json& cursor = queries["cursor_position"]["ok"];
    EXPECT_TRUE(cursor["x"].is_number() && cursor["y"].is_number()) << queries["cursor_position"];
    const json& inner = queries["inner_position"]["ok"];
    const json& outer = queries["outer_position"]["ok"];
    const json& outer_size = queries["outer_size"]["ok"];
    // Looking up a key in a const value that is not an object throws, so the shapes are settled
    // before the fields are read.
    ASSERT_TRUE(inner.is_object() && outer.is_object() && outer_size.is_object()) << queries;
    // The window manager's frame lies around the client area.
    EXPECT_LE(outer["x"].get<int>(), inner["x"].get<int>());
    EXPECT_LE(outer["y"].get<int>(), inner["y"].get<int>());
    // Equality is allowed, since a window manager may draw no frame; with one, the outer size
    // exceeds the 800 by 600 client area.
    EXPECT_GE(outer_size["width"].get<int>(), 800);
    EXPECT_GE(outer_size["height"].get<int>(), 600);

    // The toggle answers null as soon as the request is made; whether it took effect is shown by
    // the two polled values that follow.
    EXPECT_EQ(queries["toggle"], ok(nullptr));
    EXPECT_EQ(queries["maximized"], true);
    // True means that the awaited state was reached, here is_maximized being false again after the
    // second toggle.
    EXPECT_EQ(queries["restored"], true);
}
