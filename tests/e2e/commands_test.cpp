// The shell's own commands called from pages in real windows of the real shell binary,
// through the real page API, access check and dispatcher.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <velun/settings.hpp>

#include "support/e2e.hpp"
#include "support/files.hpp"

using namespace velun::test;
namespace fs = std::filesystem;

namespace {

// Serves pages with PanelSite, starts the shell on them and compares the JSON answers of commands
// and the X11 window state with expected values. A test registers its pages first, starts the
// shell, waits for the main page to answer, and then sends commands through calls or call1 into
// the page that listens on a named channel. Answers show what a command claims, while window
// properties, served requests, files and processes show what it did. Window managers and processes
// react with a delay, so such effects are mostly polled for. Steps within a test build on each
// other: the focused window, the open labels and the running download carry over from one call to
// the next.
const std::string SECONDARY_TITLE = "ولون";
const std::string MAIN_TITLE = "Care";  // under the C locale given below
const std::map<std::string, std::string> C_LOCALE = locale_env("C.UTF-8");

// Takes env by value, so a shared map such as C_LOCALE stays unchanged. On the same key the entry
// from more wins, which lets a test replace DISPLAY or TMPDIR.
std::map<std::string, std::string> with(std::map<std::string, std::string> env,
                                        const std::map<std::string, std::string>& more) {
    for (auto& [k, v] : more) env[k] = v;
    return env;
}

// A throwaway folder for this file's tests.
struct Scratch : TempDir {
    Scratch() : TempDir(fs::temp_directory_path() / "velun-e2ecmd.XXXXXX") {}
};

// The shape of a successful answer. A command without a result is expected as ok(nullptr), so the
// "value" key must be there and hold null.
json ok(json v) {
    return {{"ok", true}, {"value", std::move(v)}};
}
json err(const std::string& e) {
    return {{"ok", false}, {"error", e}};
}

// Runs the calls [command, args] one after the other in the page on `channel`; answers their
// outcomes in order.
json calls(PanelSite& site, const std::string& channel, const json& list) {
    // The dumped JSON is valid JavaScript and goes into the script as a literal. The await lets a
    // call finish before the next one starts, which tests with stateful sequences rely on.
    auto r = site.run(channel, "const out = []; for (const [c, a] of " + list.dump() +
                                   ") out.push(await call(c, a)); return out;");
    // A script that did not run gives an object instead of an array. It equals no expected list,
    // so the caller's comparison fails and prints the reason.
    if (!r || !(*r)["ok"].get<bool>()) return json{{"run failed", r ? *r : json()}};
    return (*r)["value"];
}

json call1(PanelSite& site, const std::string& channel, const std::string& cmd, json args) {
    // The arrays are spelled out because nlohmann::json turns a braced list of pairs that start
    // with a string into an object. If the result is not a one-element array, it is passed on
    // whole so that the failure text survives.
    auto out = calls(site, channel, json::array({json::array({cmd, std::move(args)})}));
    return out.is_array() && out.size() == 1 ? out[0] : out;
}

json window_labels(PanelSite& site) {
    // The labels are sorted so that comparisons do not depend on the order in which windows are
    // listed. A refused call has no "value" and yields null, which matches no list of labels.
    auto v = call1(site, "main", "plugin:window|get_all_windows", json::object());
    json labels = v.value("value", json());
    if (labels.is_array()) std::sort(labels.begin(), labels.end());
    return labels;
}

unsigned long active_window(const std::string& display = "") {
    std::string v = x_root_property("_NET_ACTIVE_WINDOW", display);
    auto pos = v.find("0x");
    // Base 16 accepts the "0x" prefix and parsing stops at the first character that is not a hex
    // digit: "0x1a00003" gives 27262979. Without a hex number the result is 0, which stands for no
    // active window.
    return pos == std::string::npos ? 0 : std::stoul(v.substr(pos), nullptr, 16);
}

std::optional<XWindow> shown(const std::string& title, const std::string& display = "") {
    // Existing is not enough here: the window must also be viewable, because callers go on to
    // check its size and focus. Tests with their own display must pass its name, or the search
    // runs on the default one.
    return wait_x_window(
        title, [](const XWindow& w) { return w.viewable; }, 20s, display);
}

bool has_state(unsigned long id, const std::string& state) {
    return x_property(id, "_NET_WM_STATE").find(state) != std::string::npos;
}

// The window lies in the middle of the 1600 × 1000 screen, give or take its frame (the
// window manager places the frame, not the client area).
bool centred(const XWindow& w) {
    auto extents = x_property(w.id, "_NET_FRAME_EXTENTS");
    // The property lists left, right, top and bottom. If it cannot be parsed the zeros stay, and
    // the tolerance below shrinks to one pixel.
    int l = 0, r = 0, t = 0, b = 0;
    std::sscanf(extents.c_str(), "%d, %d, %d, %d", &l, &r, &t, &b);
    int cx = w.x + w.width / 2, cy = w.y + w.height / 2;
    // The larger frame side is the allowed offset per axis, plus one pixel for integer halving.
    // With extents "1, 1, 20, 5" the centre may lie up to 2 pixels from 800 across and up to 21
    // pixels from 500 down.
    return std::abs(cx - 800) <= std::max(l, r) + 1 && std::abs(cy - 500) <= std::max(t, b) + 1;
}

// This list feeds the refusal check of the "velun-game" window. A command that is missing here is
// not covered by that check, so a new command has to be added by hand.
std::vector<std::string> all_served_commands() {
    return {"tts_available",
            "tts_speak",
            "tts_stop",
            "velun_window_ctl",
            "velun_open_window",
            "velun_open_app_window",
            "velun_gate_open",
            "velun_gate_show",
            "velun_app_ready",
            "velun_update_begin",
            "velun_update_chunk",
            "velun_update_install",
            "velun_signin_state",
            "velun_signin_mint",
            "velun_signin_share",
            "velun_signin_forget",
            "velun_signin_forget_here"};
}

}  // namespace

// velun_open_window: the new window and its options, bring-forward, labels and refusals; a
// "velun-game" window can call nothing; gate and ready in the main and in a secondary window.
TEST(Commands, OpenWindowGateAndReady) {
    if (!e2e_available()) GTEST_SKIP() << "needs scripts/with-e2e-env as root";
    PanelSite site;
    // The name given to driven_page is the channel that site.run and calls address. It is
    // independent of the window label: further down, channel "battle" runs in the window labelled
    // "velun-battle-x".
    site.page("/app/care-board", driven_page("main"));
    // Every served command and a framework one, called from a "velun-game" window.
    json acl_calls = json::array();
    for (auto& c : all_served_commands()) acl_calls.push_back(c);
    acl_calls.push_back("plugin:app|name");
    // This page runs its calls by itself and reports the outcomes, in two reports: the first
    // describes the page's surroundings, the second maps each command name to its answer.
    site.page("/app/care-board/game", test_page(R"JS(
      report('game-loaded', {panel: window.__VL_PANEL_URL, boot: typeof window.__VL_BOOT_LANG,
                             desktop: window.__VELUN_DESKTOP__ === true, href: location.href});
      const out = {};
      for (const c of )JS" + acl_calls.dump() + R"JS() out[c] = await call(c, {});
      report('game-acl', out);
    )JS"));
    site.page("/app/care-board/plain", test_page("report('plain-loaded', location.href);"));
    site.page("/app/care-board/battle", driven_page("battle"));
    // A start URL of the command line other than the built-in one.
    const std::string start = panel_url("/app/care-board?standalone=1&from=cli");
    auto shell = start_shell({start}, C_LOCALE);
    ASSERT_TRUE(site.run("main", "return window.__VL_PANEL_URL")) << describe_run(*shell, site);
    EXPECT_EQ(site.run("main", "return window.__VL_PANEL_URL")->value("value", ""), start);

    // Gate and ready from the main window on the panel page.
    EXPECT_EQ(calls(site, "main",
                    json::array({json::array({"velun_gate_show", json::object()}),
                                 json::array({"velun_gate_open", json::object()}),
                                 json::array({"velun_app_ready", json::object()})})),
              json::array({ok(nullptr), ok(nullptr), ok(nullptr)}));

    // Only "url": a new focused 1280 × 800 "velun-game" window titled "ولون".
    const std::string game_url = panel_url("/app/care-board/game?x=1#f");
    // The address carries a query and a fragment, and the href check below shows that both reach
    // the new window unchanged.
    EXPECT_EQ(call1(site, "main", "velun_open_window", {{"url", game_url}}), ok(nullptr));
    auto game = site.wait_report("game-loaded");
    ASSERT_TRUE(game) << describe_run(*shell, site);
    // The secondary window sees the built-in start address, although the main window of the same
    // shell shows the one from the command line.
    EXPECT_EQ((*game)["panel"], velun::settings::PANEL_START_URL);
    EXPECT_EQ((*game)["boot"], "undefined");
    EXPECT_EQ((*game)["desktop"], true);
    EXPECT_EQ((*game)["href"], game_url);
    auto gw = shown(SECONDARY_TITLE);
    ASSERT_TRUE(gw);
    EXPECT_EQ(gw->width, 1280);
    EXPECT_EQ(gw->height, 800);
    // Focus is handed over by the window manager some time after the command has answered, so it
    // is polled for instead of read once.
    EXPECT_TRUE(poll_until([&] { return active_window() == gw->id; }));
    EXPECT_EQ(window_labels(site), json({"main", "velun-game"}));

    // The "velun-game" window matches no window pattern of the grant: every command refused.
    auto acl = site.wait_report("game-acl");
    ASSERT_TRUE(acl);
    // The page passed empty arguments to every command. Getting the access message and not an
    // argument error shows that the permission check comes before the arguments are looked at.
    for (auto& c : acl_calls)
        EXPECT_EQ((*acl)[c.get<std::string>()],
                  err("Command " + c.get<std::string>() + " not allowed by ACL"));

    // Refused before the lookup: the open "velun-game" window is not brought forward.
    ASSERT_EQ(call1(site, "main", "velun_window_ctl", {{"op", "front"}}), ok(nullptr));
    auto main_w = shown(MAIN_TITLE);
    ASSERT_TRUE(main_w);
    ASSERT_TRUE(poll_until([&] { return active_window() == main_w->id; }));
    struct Refusal {
        json url;
        std::string error;
    };
    // The second case has the right host but the http scheme and gets the same answer as a wrong
    // host. The third and fourth show that a deeper subdomain and the bare domain are refused as
    // well.
    const std::vector<Refusal> refusals = {
        {"https://other.test/app/care-board/game", "velun_open_window: foreign host refused"},
        {"http://care.velun.test/app/care-board/game", "velun_open_window: foreign host refused"},
        {"https://a.b.velun.test/app/care-board/game", "velun_open_window: foreign host refused"},
        {"https://velun.test/app/care-board/game", "velun_open_window: foreign host refused"},
        {"/app/care-board/game", "velun_open_window: bad address"},
        {"", "velun_open_window: bad address"},
    };
    json list = json::array();
    for (auto& r : refusals) list.push_back(json::array({"velun_open_window", {{"url", r.url}}}));
    auto got = calls(site, "main", list);
    // The size is checked before indexing because calls returns an object when the script fails,
    // and indexing that by number would throw.
    ASSERT_EQ(got.size(), refusals.size()) << got;
    for (std::size_t i = 0; i < refusals.size(); ++i)
        EXPECT_EQ(got[i], err(refusals[i].error)) << refusals[i].url;
    // Argument errors: answered, never null.
    for (json args :
         {json{{"label", "x"}}, json{{"url", 5}}, json{{"url", game_url}, {"width", "wide"}}}) {
        // The last of these arguments has a valid address of the open window and only a wrong
        // width type. It must still fail as a whole, without bringing that window forward.
        auto r = call1(site, "main", "velun_open_window", args);
        EXPECT_EQ(r.value("ok", true), false) << args;
    }
    // One read after all refused calls: the main window still has the focus it was given before
    // them.
    EXPECT_EQ(active_window(), main_w->id);

    // The same label again, even with another page and size: only brought forward.
    EXPECT_EQ(
        call1(site, "main", "velun_open_window",
              {{"url", panel_url("/app/care-board/plain")}, {"width", 600}, {"title", "other"}}),
        ok(nullptr));
    EXPECT_TRUE(poll_until([&] { return active_window() == gw->id; }));
    // Exactly one window with the old title means that no second one was opened and that the title
    // "other" was not applied. The next check shows the same for the width of 600.
    EXPECT_EQ(x_windows_titled(SECONDARY_TITLE).size(), 1u);
    EXPECT_EQ(x_window(gw->id)->width, 1280);
    EXPECT_EQ(window_labels(site), json({"main", "velun-game"}));

    // Label filter: the kept characters in order, at most 48; nothing kept means "velun-game";
    // "main" brings the main window forward without reloading it.
    struct LabelCase {
        json label;
        std::string kept;
    };
    // The prefix has 13 characters, so the label has 60. Cut to 48 it keeps the prefix and 35 of
    // the 47 x's.
    const std::string sixty = "velun-battle-" + std::string(47, 'x');
    // In the first case the space, "!", the Arabic letters and "." are dropped, while "-" and "_"
    // stay, which leaves "abc-_d9". The "main" case has to stay last, because the focus check
    // after the loop expects the main window in front.
    const std::vector<LabelCase> label_cases = {
        {"a b!c-ولون_d.9", "abc-_d9"},
        {sixty, sixty.substr(0, 48)},
        {"!!! ؟؟", "velun-game"},
        {"", "velun-game"},
        {"main", "main"},
    };
    // Taken before the loop and compared after it: an unchanged count proves that the "main" label
    // did not load the main page again.
    const auto main_loads = site.platform().requests("/app/care-board").size();
    json expected_labels = {"main", "velun-game"};
    for (auto& c : label_cases) {
        EXPECT_EQ(call1(site, "main", "velun_open_window",
                        {{"url", panel_url("/app/care-board/plain")},
                         {"label", c.label},
                         {"title", "lbl"}}),
                  ok(nullptr))
            << c.label;
        // Several inputs can end in the same label, and a label that is already open adds no
        // window. It must therefore appear once in the expected list.
        if (std::find(expected_labels.begin(), expected_labels.end(), c.kept) ==
            expected_labels.end())
            expected_labels.push_back(c.kept);
    }
    std::sort(expected_labels.begin(), expected_labels.end());
    EXPECT_EQ(window_labels(site), expected_labels);
    EXPECT_TRUE(poll_until([&] { return active_window() == main_w->id; }));
    EXPECT_EQ(site.platform().requests("/app/care-board").size(), main_loads);
    // The windows opened in the loop are titled "lbl", so this still counts the first "velun-game"
    // window alone.
    EXPECT_EQ(x_windows_titled(SECONDARY_TITLE).size(), 1u);

    // A "velun-battle-" window holds the command set, but it is not the own panel page.
    EXPECT_EQ(call1(site, "main", "velun_open_window",
                    {{"url", panel_url("/app/care-board/battle")},
                     {"label", "velun-battle-x"},
                     {"title", ""}}),
              ok(nullptr));
    // The refusals carry the commands' own messages, not the access message seen in the
    // "velun-game" window, and the title call succeeds. So the calls pass the access check, and
    // the page check inside the commands stops the first three.
    EXPECT_EQ(calls(site, "battle",
                    json::array({json::array({"velun_gate_show", json::object()}),
                                 json::array({"velun_gate_open", json::object()}),
                                 json::array({"velun_app_ready", json::object()}),
                                 json::array({"plugin:window|title", json::object()})})),
              json::array({err("gate: not the application's own page"),
                           err("gate: not the application's own page"),
                           err("ready: not the application's own page"), ok("")}));
    // One request in the whole test: neither the refused calls nor those that brought the window
    // forward loaded its page again.
    EXPECT_EQ(site.platform().requests("/app/care-board/game").size(), 1u);
    screenshot("commands_open_window");
}

// Sizes of new windows (480 × 360 .. 7680 × 4320) and of velun_window_ctl "size" (320 × 240 ..
// 7680 × 4320), on a display without a window manager so nothing shrinks them to the screen.
TEST(Commands, WindowSizeClamps) {
    if (!e2e_available()) GTEST_SKIP() << "needs scripts/with-e2e-env as root";
    // Declared before the shell, so it is destroyed after it; the shell's windows live on this
    // display.
    BareDisplay bare;
    PanelSite site;
    site.page("/app/care-board", driven_page("main"));
    site.page("/app/care-board/plain", test_page(""));
    site.page("/app/care-board/ctl", driven_page("ctl"));
    auto shell = start_shell({}, with(C_LOCALE, {{"DISPLAY", bare.name()}}));
    ASSERT_TRUE(site.run("main", "return 1")) << describe_run(*shell, site);

    // A null width or height means that the argument is left out of the call, not that null is
    // sent.
    struct SizeCase {
        json width, height;
        int w, h;
    };
    // Each side is limited by itself: 200 × 10000 becomes 480 × 4320. A missing side takes its
    // default, so null × 700 gives 1280 × 700. Fractions are rounded, with 699.5 going up to 700.
    const std::vector<SizeCase> open_cases = {
        {200, 10000, 480, 4320},    {100, 100, 480, 360},      {10000, 5000, 7680, 4320},
        {-5, 400, 480, 400},        {nullptr, 700, 1280, 700}, {900, nullptr, 900, 800},
        {1279.6, 699.5, 1280, 700},  // fractions go to the nearest logical pixel
    };
    for (std::size_t i = 0; i < open_cases.size(); ++i) {
        auto& c = open_cases[i];
        // Every case needs its own label, because a label that is already open would only bring
        // the old window forward and ignore the size.
        std::string title = "size-" + std::to_string(i);
        json args = {
            {"url", panel_url("/app/care-board/plain")}, {"label", title}, {"title", title}};
        if (!c.width.is_null()) args["width"] = c.width;
        if (!c.height.is_null()) args["height"] = c.height;
        EXPECT_EQ(call1(site, "main", "velun_open_window", args), ok(nullptr)) << args;
        auto w = shown(title, bare.name());
        ASSERT_TRUE(w) << title;
        EXPECT_EQ(w->width, c.w) << args;
        EXPECT_EQ(w->height, c.h) << args;
    }

    // The label starts with "velun-battle-" so that the page in this window may call
    // velun_window_ctl itself.
    EXPECT_EQ(call1(site, "main", "velun_open_window",
                    {{"url", panel_url("/app/care-board/ctl")},
                     {"label", "velun-battle-ctl"},
                     {"title", "ctl"}}),
              ok(nullptr));
    // An answer shows that the page has loaded and listens; calls on the channel depend on that.
    ASSERT_TRUE(site.run("ctl", "return 1"));
    // The lower limit is smaller than for opening: a height of 300 stays 300 here. Leaving out
    // both sides gives 1280 × 800, not the 7680 × 300 of the case before. 500.25 goes down to 500
    // and 600.5 up to 601.
    const std::vector<SizeCase> ctl_cases = {
        {100, 100000, 320, 4320},      {-20, 100, 320, 240},        {10000, 300, 7680, 300},
        {nullptr, nullptr, 1280, 800}, {1000.4, 500.25, 1000, 500}, {1279.6, 600.5, 1280, 601},
    };
    for (auto& c : ctl_cases) {
        json args = {{"op", "size"}};
        if (!c.width.is_null()) args["width"] = c.width;
        if (!c.height.is_null()) args["height"] = c.height;
        EXPECT_EQ(call1(site, "ctl", "velun_window_ctl", args), ok(nullptr)) << args;
        // The title stays the same over all cases, so the wait is for the expected size. Reading
        // at once could still see the size of the previous case.
        auto w = wait_x_window(
            "ctl", [&](const XWindow& w) { return w.width == c.w && w.height == c.h; }, 10s,
            bare.name());
        EXPECT_TRUE(w) << args;
        // Without a window manager the centred position is exactly the screen's centre.
        if (w && c.w < 1600 && c.h < 1000) {
            // For 1280 × 800 the corner is at 160, 100. Sizes that reach the screen's width or
            // height are left out by the condition.
            EXPECT_EQ(w->x, (1600 - c.w) / 2) << args;
            EXPECT_EQ(w->y, (1000 - c.h) / 2) << args;
        }
    }
}

// velun_window_ctl on a secondary window under a window manager: every op and the refusals;
// the main window is left alone.
TEST(Commands, WindowCtl) {
    if (!e2e_available()) GTEST_SKIP() << "needs scripts/with-e2e-env as root";
    PanelSite site;
    site.page("/app/care-board", driven_page("main"));
    site.page("/app/care-board/ctl", driven_page("ctl"));
    auto shell = start_shell({}, C_LOCALE);
    ASSERT_TRUE(site.run("main", "return 1")) << describe_run(*shell, site);
    auto main_w = shown(MAIN_TITLE);
    ASSERT_TRUE(main_w);
    // The main window starts maximized. This is the baseline for the check near the end that the
    // operations on the other window left it alone.
    EXPECT_TRUE(poll_until([&] { return has_state(main_w->id, "_NET_WM_STATE_MAXIMIZED_HORZ"); }));

    EXPECT_EQ(call1(site, "main", "velun_open_window",
                    {{"url", panel_url("/app/care-board/ctl")},
                     {"label", "velun-battle-ctl"},
                     {"title", "ctl"},
                     {"width", 700},
                     {"height", 500}}),
              ok(nullptr));
    ASSERT_TRUE(site.run("ctl", "return 1"));
    auto ctl = shown("ctl");
    ASSERT_TRUE(ctl);
    // The X window id is kept, so all later checks look at this same window. An operation that
    // replaced the window with a new one would be noticed.
    const auto id = ctl->id;
    auto ctl_op = [&](json args) {
        return call1(site, "ctl", "velun_window_ctl", std::move(args));
    };
    auto state_is = [&](const std::string& s, bool on) {
        return poll_until([&] { return has_state(id, s) == on; });
    };
    // The window is looked up anew in each round and may be missing in between. Size and centred
    // position must both hold in the same reading.
    auto geometry_is = [&](int w, int h) {
        return poll_until([&] {
            auto g = x_window(id);
            return g && g->width == w && g->height == h && centred(*g);
        });
    };

    EXPECT_EQ(ctl_op({{"op", "maximize"}}), ok(nullptr));
    EXPECT_TRUE(state_is("_NET_WM_STATE_MAXIMIZED_VERT", true));
    // "size" without numbers has to end the maximized state and set the default 1280 × 800. The
    // 700 × 500 from before maximizing must not come back.
    EXPECT_EQ(ctl_op({{"op", "size"}}), ok(nullptr));
    EXPECT_TRUE(state_is("_NET_WM_STATE_MAXIMIZED_VERT", false));
    EXPECT_TRUE(geometry_is(1280, 800)) << x_window(id)->width << "x" << x_window(id)->height;

    EXPECT_EQ(ctl_op({{"op", "fullscreen"}}), ok(nullptr));
    EXPECT_TRUE(state_is("_NET_WM_STATE_FULLSCREEN", true));
    EXPECT_TRUE(
        poll_until([&] { return x_window(id)->width == 1600 && x_window(id)->height == 1000; }));
    // The same holds for full screen: the state ends first, and then the requested size counts,
    // not the one the window had before.
    EXPECT_EQ(ctl_op({{"op", "size"}, {"width", 640}, {"height", 480}}), ok(nullptr));
    EXPECT_TRUE(state_is("_NET_WM_STATE_FULLSCREEN", false));
    EXPECT_TRUE(geometry_is(640, 480));
    // The window keeps this 320 × 240 from here on, and the geometry check after the refused
    // operations relies on it.
    EXPECT_EQ(ctl_op({{"op", "size"}, {"width", 100}, {"height", 100}}), ok(nullptr));
    EXPECT_TRUE(geometry_is(320, 240));

    auto frame = [&] { return x_property(id, "_NET_FRAME_EXTENTS"); };
    // Frame widths depend on the window manager, so the test remembers what it reads instead of
    // fixed numbers. The check for a non-zero frame gives the later "frameless" comparison its
    // meaning.
    const std::string framed_extents = frame();
    EXPECT_NE(framed_extents, "0, 0, 0, 0");
    EXPECT_EQ(ctl_op({{"op", "frameless"}}), ok(nullptr));
    EXPECT_TRUE(poll_until([&] { return frame() == "0, 0, 0, 0"; })) << frame();
    EXPECT_EQ(ctl_op({{"op", "framed"}}), ok(nullptr));
    EXPECT_TRUE(poll_until([&] { return frame() == framed_extents; })) << frame();

    // "front" from each window gives that window the focus.
    EXPECT_EQ(call1(site, "main", "velun_window_ctl", {{"op", "front"}}), ok(nullptr));
    EXPECT_TRUE(poll_until([&] { return active_window() == main_w->id; }));
    // The width does not belong to "front" and must be ignored; the window still measures 320 ×
    // 240 in the check below.
    EXPECT_EQ(ctl_op({{"op", "front"}, {"width", 2000}}), ok(nullptr));
    EXPECT_TRUE(poll_until([&] { return active_window() == id; }));

    // Refused ops change nothing.
    for (json op : {"Size", " size", "size ", "minimize", ""})
        EXPECT_EQ(ctl_op({{"op", op}}), err("velun_window_ctl: unknown op")) << op;
    for (json args :
         {json::object(), json{{"op", 5}}, json{{"op", nullptr}},
          json{{"op", "size"}, {"width", "wide"}}, json{{"op", "size"}, {"height", true}}}) {
        auto r = ctl_op(args);
        EXPECT_EQ(r.value("ok", true), false) << args;
        // A wrong type or a missing "op" must be answered as an argument error, distinct from the
        // answer to an operation name that is not known.
        EXPECT_NE(r.value("error", ""), "velun_window_ctl: unknown op") << args;
    }
    EXPECT_TRUE(geometry_is(320, 240));
    EXPECT_FALSE(has_state(id, "_NET_WM_STATE_FULLSCREEN"));
    EXPECT_FALSE(has_state(id, "_NET_WM_STATE_MAXIMIZED_VERT"));

    // The main window was never touched: still maximized.
    EXPECT_TRUE(has_state(main_w->id, "_NET_WM_STATE_MAXIMIZED_HORZ"));
    EXPECT_TRUE(has_state(main_w->id, "_NET_WM_STATE_MAXIMIZED_VERT"));

    // "close", sizes ignored: the window goes, "main" stays; its page cannot answer any more.
    // The page goes with its window, so its answer may never reach the test.
    (void)site.run(
        "ctl", "call('velun_window_ctl', {op: 'close', width: 300, height: 300}); return 1;", 2s);
    EXPECT_TRUE(poll_until([&] { return x_windows_titled("ctl").empty(); }));
    EXPECT_EQ(window_labels(site), json({"main"}));
    // A wait of zero only asks whether the shell has ended. Closing a secondary window must leave
    // it running.
    EXPECT_FALSE(shell->wait_exit(0ms));
}

namespace {

// Standard base64 with padding: three bytes become four characters, so "ABCDE" is split into
// "ABC", giving "QUJD", and "DE", giving "REU=".
std::string base64(const std::string& bytes) {
    static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts keep bytes from 0x80 upwards from being sign-extended, which would set the
        // higher bits and spoil the other two bytes.
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 |
                     (unsigned char)bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6) out += A[(v >> s) & 63];
    }
    if (i + 1 == bytes.size()) {
        // One byte is left over and fills two characters, with two "=" as padding: "D" gives
        // "RA==". The first index needs no mask, since v has at most 24 bits.
        unsigned v = (unsigned char)bytes[i] << 16;
        out += std::string{A[v >> 18], A[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += std::string{A[v >> 18], A[(v >> 12) & 63], A[(v >> 6) & 63], '='};
    }
    return out;
}

// Built as text because the order of the keys is part of what is tested. A json object would sort
// them and put "percent" first.
std::string progress(std::uint64_t received, std::uint64_t total, int percent) {
    return "{\"received\":" + std::to_string(received) + ",\"total\":" + std::to_string(total) +
           ",\"percent\":" + std::to_string(percent) + "}";
}

}  // namespace

// The installer download from a page: the refusals, the progress event in every web view with
// its keys in order, and an AppImage that is started and ends the shell with status 0.
TEST(Commands, UpdateDownloadAndInstall) {
    if (!e2e_available()) GTEST_SKIP() << "needs scripts/with-e2e-env as root";
    Scratch tmp;
    const fs::path tmpdir = tmp.path() / "tmp";
    fs::create_directories(tmpdir);
    const fs::path marker = tmp.path() / "installed";
    // The installer is a small shell script whose only effect is to create the marker file, so the
    // marker proves that it was really started.
    const std::string installer = "#!/bin/sh\ntouch '" + marker.string() + "'\n";

    PanelSite site;
    site.page("/app/care-board", driven_page("main"));
    site.page("/app/care-board/battle", driven_page("battle"));
    // TMPDIR moves the shell's download folder into the scratch folder, where the test can look at
    // its files and mode.
    auto shell = start_shell({}, with(C_LOCALE, {{"TMPDIR", tmpdir.string()}}));
    ASSERT_TRUE(site.run("main", "return 1")) << describe_run(*shell, site);
    EXPECT_EQ(call1(site, "main", "velun_open_window",
                    {{"url", panel_url("/app/care-board/battle")}, {"label", "velun-battle-ev"}}),
              ok(nullptr));
    // Payloads are stored as strings, which keeps their key order for the comparison. The await
    // makes sure the listener is in place before the first download step runs.
    const std::string listen =
        "window.__ev = []; await window.__VELUN_FW__.event.listen('velun://update-progress', "
        "(e) => window.__ev.push(JSON.stringify(e.payload))); return 1;";
    ASSERT_TRUE(site.run("main", listen));
    ASSERT_TRUE(site.run("battle", listen));

    const std::string dir = (tmpdir / "velun-update").string();
    const std::string abcde = base64("ABCDE");  // "QUJDREU="
    // Ten bytes are exactly the script's first line with its newline. As 10 is not a multiple of
    // 3, the first chunk ends in "==", so each chunk must be decoded as a text of its own.
    const std::size_t cut = 10;
    std::string first = base64(installer.substr(0, cut));
    // The later position is filled first so that it does not shift the earlier one. The text then
    // starts with "Iy", a tab, "Ev", a newline and a space.
    first.insert(4, "\n ").insert(2, "\t");  // blanks inside are skipped
    // The first "=" ends the text, whatever follows.
    const std::string rest = base64(installer.substr(cut)) + "=trailing garbage =-_";
    const auto n = installer.size();
    struct Step {
        const char* cmd;
        json args, expected;
    };
    // The order matters, since all steps act on one download state. The answer to a chunk is the
    // running total of bytes, not the chunk's own size. A failed install keeps the download open,
    // and a chunk with bad base64 adds nothing: the count after both bad chunks is just cut. Of a
    // name with folders only the last part is used, so "../dl/x.AppImage" lands in the download
    // folder, while "dl/" leaves no name.
    const std::vector<Step> steps = {
        {"velun_update_chunk", {{"data", abcde}}, err("no download in progress")},
        {"velun_update_install", json::object(), err("no download in progress")},
        {"velun_update_begin", {{"filename", "..."}}, err("bad installer name")},
        {"velun_update_begin", {{"filename", "dl/"}}, err("bad installer name")},
        {"velun_update_begin", {{"filename", "x.zip"}}, err("unsupported installer kind")},
        // No total: percent -1; an empty file is incomplete.
        {"velun_update_begin",
         {{"filename", "z.AppImage"}, {"total", nullptr}},
         ok(dir + "/z.AppImage")},
        {"velun_update_install", json::object(), err("incomplete download")},
        {"velun_update_chunk", {{"data", abcde}}, ok(5)},
        // A new download replaces the old one; its total is checked at install.
        {"velun_update_begin",
         {{"filename", "w.AppImage"}, {"total", 999}},
         ok(dir + "/w.AppImage")},
        {"velun_update_chunk", {{"data", abcde}}, ok(5)},
        {"velun_update_install", json::object(), err("size mismatch")},
        {"velun_update_begin",
         {{"filename", "../dl/x.AppImage"}, {"total", n}},
         ok(dir + "/x.AppImage")},
        {"velun_update_chunk", {{"data", "QUJD-REVG"}}, err("bad base64")},
        {"velun_update_chunk", {{"data", "QUJDREVG\xc3\xa9"}}, err("bad base64")},
        {"velun_update_chunk", {{"data", first}}, ok(cut)},
        {"velun_update_chunk", {{"data", ""}}, ok(cut)},
        {"velun_update_chunk", {{"data", rest}}, ok(n)},
    };
    json list = json::array();
    for (auto& s : steps) list.push_back(json::array({s.cmd, s.args}));
    auto got = calls(site, "main", list);
    ASSERT_EQ(got.size(), steps.size()) << got;
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(got[i], steps[i].expected) << i << " " << steps[i].cmd << " " << steps[i].args;

    // Accepted chunks send an event, refused ones do not. A missing total is reported as 0 with
    // percent -1. 5 of 999 bytes is 0.5005 percent and rounds to 1. The progress at cut appears
    // twice, because the chunk that adds no bytes sends an event too.
    const json events = {progress(5, 0, -1), progress(5, 999, 1),
                         progress(cut, n, int(std::lround(100.0 * cut / n))),
                         progress(cut, n, int(std::lround(100.0 * cut / n))), progress(n, n, 100)};
    for (const char* ch : {"main", "battle"}) {
        json seen;
        // Events may reach a web view after the commands have answered. The poll ends once enough
        // have arrived, and the full comparison then also catches surplus or reordered ones.
        poll_until([&] {
            auto r = site.run(ch, "return window.__ev;");
            seen = r ? r->value("value", json()) : json();
            return seen.size() >= events.size();
        });
        EXPECT_EQ(seen, events) << ch;
    }
    EXPECT_EQ(read_file(dir + "/x.AppImage"), installer);
    // Starting another download leaves the file of the previous one in the folder.
    EXPECT_EQ(read_file(dir + "/w.AppImage"), "ABCDE");
    struct stat st {};
    // lstat does not follow a symbolic link, so the mode checked is that of the entry itself. The
    // folder must be open to its owner alone.
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The page still gets its answer with the path before the shell ends.
    EXPECT_EQ(call1(site, "main", "velun_update_install", json::object()), ok(dir + "/x.AppImage"));
    EXPECT_EQ(shell->wait_exit(30s), 0) << describe_run(*shell, site);
    // The installer is a process of its own and may still be working when the shell has already
    // ended, so the marker is polled for.
    EXPECT_TRUE(poll_until([&] { return fs::exists(marker); }));
    ASSERT_EQ(::stat((dir + "/x.AppImage").c_str(), &st), 0);
    // The execute bits are needed to start the file as a program.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

namespace {

// Argument vectors of the running children of `parent` that run the shell binary.
std::vector<std::vector<std::string>> shell_children(pid_t parent) {
    std::vector<std::vector<std::string>> out;
    // The system reports a process's program as a resolved path, so the binary's path is resolved
    // too before the two are compared.
    const auto exe = fs::canonical(VELUN_SHELL_EXE);
    for (auto& e : fs::directory_iterator("/proc")) {
        std::string name = e.path().filename();
        // Entries of /proc whose names are all digits are processes; the rest is skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_file(e.path() / "stat");
        // The program name stands in parentheses and may itself contain spaces or ")". Searching
        // from the end finds the real closing one: in "12 (a) b) S 7" the state is S and the
        // parent is 7.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        // An ended child stays listed as a zombie until its parent collects it. State Z is left
        // out because only running children count.
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent ||
            state == 'Z')
            continue;
        std::error_code ec;
        // The error code form does not throw if the process ends in the meantime or the link
        // cannot be read; the path is then empty and does not match. The comparison also drops
        // children that run other programs.
        if (fs::read_symlink(e.path() / "exe", ec) != exe) continue;
        std::string cmdline = read_file(e.path() / "cmdline");
        std::vector<std::string> argv;
        // Arguments are separated by zero bytes, so an empty argument is kept as an entry. If the
        // last one has no zero byte after it, the rest of the text is taken and the loop ends.
        for (std::size_t pos = 0; pos < cmdline.size();) {
            auto end = cmdline.find('\0', pos);
            argv.push_back(cmdline.substr(pos, end - pos));
            pos = end == std::string::npos ? cmdline.size() : end + 1;
        }
        out.push_back(argv);
    }
    // Neither the directory order nor the start order is reliable, so the result is sorted.
    // Expected lists must be in the same order.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

// velun_open_app_window starts a second shell with the normalised address as its only argument.
TEST(Commands, OpenAppWindowStartsASecondShell) {
    if (!e2e_available()) GTEST_SKIP() << "needs scripts/with-e2e-env as root";
    PanelSite site;
    site.page("/app/care-board", driven_page("main"));
    TestCa ca;
    ca.ca_bundle = std::getenv("VELUN_E2E_CA");
    ca.server_cert = std::getenv("VELUN_E2E_CERT");
    ca.server_key = std::getenv("VELUN_E2E_KEY");
    PlatformDouble other_port(ca);
    Reply page;
    page.content_type = "text/html; charset=utf-8";
    // The two pages report under different names, so a report shows which of the two servers
    // delivered the page.
    page.body = test_page("report('second-shell', location.href);");
    other_port.set_reply("/app/care-board", page);
    page.body = test_page("report('second-shell-443', location.href);");
    site.platform().set_reply("/app/care-board/second", page);
    other_port.start(8443);

    auto shell = start_shell({}, C_LOCALE);
    ASSERT_TRUE(site.run("main", "return 1")) << describe_run(*shell, site);
    struct Case {
        json url, expected;
    };
    // These messages have no command name in front, unlike those of velun_open_window for the same
    // addresses.
    const std::vector<Case> refused = {
        {"http://care.velun.test/app/care-board", err("foreign host refused")},
        {"https://a.b.velun.test/app/care-board", err("foreign host refused")},
        {"https://other.test/app/care-board", err("foreign host refused")},
        {"/app/care-board", err("bad address")},
        {"", err("bad address")},
    };
    json list = json::array();
    for (auto& c : refused)
        list.push_back(json::array({"velun_open_app_window", {{"url", c.url}}}));
    // Kept out of the table because only the failure is checked here, not its text. That is why
    // one more answer than table rows is expected.
    list.push_back(json::array({"velun_open_app_window", {{"url", 5}}}));
    auto got = calls(site, "main", list);
    ASSERT_EQ(got.size(), refused.size() + 1) << got;
    for (std::size_t i = 0; i < refused.size(); ++i)
        EXPECT_EQ(got[i], refused[i].expected) << refused[i].url;
    EXPECT_EQ(got.back().value("ok", true), false);
    // All refused calls have been answered by now, and none of them may have started a process.
    EXPECT_TRUE(shell_children(shell->pid()).empty());

    // Upper-case host and another port: accepted, handed on normalised; port 443 is dropped.
    got = calls(
        site, "main",
        json::array(
            {json::array({"velun_open_app_window",
                          {{"url", "https://CARE.Velun.TEST:8443/app/care-board?x=1"}}}),
             json::array({"velun_open_app_window",
                          {{"url", "https://care.velun.test:443/app/care-board/second?y=2"}}})}));
    EXPECT_EQ(got, json::array({ok(nullptr), ok(nullptr)}));
    const std::string exe = VELUN_SHELL_EXE;
    // Listed in sorted order, not in the order of the calls: "/" sorts before ":", so the address
    // without a port comes first.
    const std::vector<std::vector<std::string>> expected = {
        {exe, "https://care.velun.test/app/care-board/second?y=2"},
        {exe, "https://care.velun.test:8443/app/care-board?x=1"}};
    std::vector<std::vector<std::string>> children;
    // The lambda stores its last reading in children, so the comparison below works on the same
    // list that satisfied the count.
    EXPECT_TRUE(poll_until([&] { return (children = shell_children(shell->pid())).size() == 2; }));
    // The program path as the system reports it.
    for (auto& c : children)
        if (!c.empty()) c[0] = fs::canonical(c[0]).string();
    auto want = expected;
    for (auto& c : want) c[0] = fs::canonical(c[0]).string();
    EXPECT_EQ(children, want);

    auto second = site.wait_report("second-shell");
    ASSERT_TRUE(second) << describe_run(*shell, site);
    EXPECT_EQ(*second, "https://care.velun.test:8443/app/care-board?x=1");
    // The report gives the address as the page sees it; the recorded request shows that the server
    // on port 8443 was really asked.
    EXPECT_FALSE(other_port.requests("/app/care-board").empty());
    EXPECT_EQ(site.wait_report("second-shell-443"),
              json("https://care.velun.test/app/care-board/second?y=2"));
    other_port.stop();
}
