// Start-up of the real shell: window "main" as the window manager sees it, the start URL it
// loads, the globals its page reads and the permission gate's answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <thread>

#include <velun/settings.hpp>

#include "support/e2e.hpp"

using namespace velun::test;

namespace {

// Works on its own copy and strips trailing newlines and spaces only. Text made of nothing else
// comes back empty, which x_window_of uses to tell a blank line from a window id.
std::string trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// Streamed into an ASSERT, so it runs only once the wait has failed. The shell's stderr and the
// requests the platform received show how far start-up got.
std::string diagnostics(const ChildProcess& shell, PanelSite& site) {
    std::string s;
    for (auto& l : shell.err_lines()) s += "stderr: " + l + "\n";
    for (auto& r : site.platform().requests()) s += "request " + r.method + " " + r.target + "\n";
    return s;
}

// The visible top-level X window of `pid`, once the window manager has mapped it.
std::optional<std::string> x_window_of(pid_t pid) {
    auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
        // Without a match there is no line to read, so the loop polls again until the deadline.
        // With several matches the first id printed is taken.
        auto r = run_program({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)});
        std::istringstream in(r.out);
        std::string id;
        if (std::getline(in, id) && !trim(id).empty()) return trim(id);
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// Both atoms are needed: a window stretched in one direction only carries just one of them.
bool is_maximized(const std::string& win) {
    auto r = run_program({"xprop", "-id", win, "_NET_WM_STATE"});
    return r.out.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
           r.out.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
}

// Finds the field's label in xwininfo's text: for "Width: 1600" it skips the five letters and ":
// ", and stoi stops at the end of the digits. A missing field gives -1, which fails the callers'
// greater-than checks instead of throwing.
int geometry_field(const std::string& win, const std::string& field) {
    auto r = run_program({"xwininfo", "-id", win});
    auto at = r.out.find(field + ": ");
    return at == std::string::npos ? -1 : std::stoi(r.out.substr(at + field.size() + 2));
}

// Reports the address actually loaded next to the URL the shell handed to the page, since the two
// can differ in spelling.
const char* const GLOBALS_JS = R"JS(
  report('globals', {href: location.href, panel: window.__VL_PANEL_URL,
                     lang: window.__VL_BOOT_LANG});
)JS";

}  // namespace

TEST(Start, MainWindowOpensMaximizedWithTheTitleOfTheLanguage) {
    if (!e2e_available()) GTEST_SKIP() << "needs scripts/with-e2e-env as root";
    struct Case {
        const char* lang;
        const char* title;
        const char* boot_lang;
    };
    // boot_lang is the bare language of the locale, "fa" for "fa_IR.UTF-8", while the title is the
    // whole translated text.
    const Case cases[] = {
        {"fa_IR.UTF-8", "میزِ مراقبت", "fa"},
        {"en_US.UTF-8", "Care", "en"},
    };
    PanelSite site;
    site.page("/app/care-board", test_page(GLOBALS_JS));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        // The site outlives each shell. A "globals" report left from the previous language would
        // satisfy the wait below before the new shell had loaded anything.
        site.clear_reports();
        site.platform().clear_requests();
        auto shell = start_shell({}, locale_env(c.lang));
        auto g = site.wait_report("globals");
        ASSERT_TRUE(g) << diagnostics(*shell, site);
        EXPECT_EQ((*g)["href"], velun::settings::PANEL_START_URL);
        EXPECT_EQ((*g)["panel"], velun::settings::PANEL_START_URL);
        EXPECT_EQ((*g)["lang"], c.boot_lang);
        auto loads = site.platform().requests("/app/care-board");
        // Guards the front() below, which is undefined on an empty list.
        ASSERT_FALSE(loads.empty());
        // A request target has no scheme or host, so panel_url completes it before the comparison.
        EXPECT_EQ(panel_url(loads.front().target), velun::settings::PANEL_START_URL);
        EXPECT_TRUE(shell->wait_for_err("[velun-signin] start: off", 5s));

        auto win = x_window_of(shell->pid());
        ASSERT_TRUE(win) << "no visible window";
        EXPECT_EQ(trim(run_program({"xdotool", "getwindowname", *win}).out), c.title);
        // The window manager applies the maximized state on its own time, possibly after the
        // window is visible, so this polls. The check after the loop turns a time-out into a
        // failure.
        auto until = std::chrono::steady_clock::now() + 10s;
        while (!is_maximized(*win) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(is_maximized(*win));
        // Maximized on the 1600 x 1000 display: larger than the restored 1280 x 800.
        EXPECT_GT(geometry_field(*win, "Width"), 1280);
        EXPECT_GT(geometry_field(*win, "Height"), 800);
        // The language in the name keeps the two cases' pictures apart. Only a non-empty file is
        // required; the picture itself is not compared.
        auto shot = screenshot(std::string("start_main_") + c.boot_lang);
        EXPECT_GT(std::filesystem::file_size(shot), 0u);
    }
}

TEST(Start, OnlyAnHttpsUrlOnThePanelHostReplacesTheStartUrl) {
    if (!e2e_available()) GTEST_SKIP() << "needs scripts/with-e2e-env as root";
    // The query and fragment must survive into both the global and the loaded address.
    const std::string other = panel_url("/app/other?x=1#frag");
    // Parsing a URL lowercases its host, so the page's href differs from this text while
    // __VL_PANEL_URL keeps the capitals.
    const std::string upper = "https://CARE.VELUN.TEST/app/other";
    struct Case {
        std::vector<std::string> args;
        std::string panel;  // __VL_PANEL_URL: the start URL as typed
        std::string href;   // the page loaded
    };
    const std::string start(velun::settings::PANEL_START_URL);
    // The refused cases are a different host, plain http and a bare path. The last one also has a
    // valid URL as its second argument, which must not be picked up in place of the first.
    const Case cases[] = {
        {{other}, other, other},
        {{upper}, upper, panel_url("/app/other")},
        {{"https://play.velun.test/app/other"}, start, start},
        {{"http://care.velun.test/app/other"}, start, start},
        {{"/app/other", other}, start, start},
    };
    PanelSite site;
    site.page("/app/care-board", test_page(GLOBALS_JS));
    // Both pages send the same report, so a wrong choice of URL shows up as a mismatch rather than
    // as a time-out.
    site.page("/app/other", test_page(GLOBALS_JS));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        site.clear_reports();
        auto shell = start_shell(c.args, locale_env("en_US.UTF-8"));
        auto g = site.wait_report("globals");
        ASSERT_TRUE(g) << diagnostics(*shell, site);
        EXPECT_EQ((*g)["panel"], c.panel);
        EXPECT_EQ((*g)["href"], c.href);
    }
}

TEST(Start, PermissionGateAllowsLocationOnThePanelHostOnly) {
    if (!e2e_available()) GTEST_SKIP() << "needs scripts/with-e2e-env as root";
    // A granted location request has no provider in the namespace and fails otherwise; only a
    // refusal gives PERMISSION_DENIED (1).
    const std::string probe = R"JS(
      const geo = await new Promise((resolve) => navigator.geolocation.getCurrentPosition(
          () => resolve({code: 0}), (e) => resolve({code: e.code, message: e.message}),
          {timeout: 4000, maximumAge: 0}));
      const note = await new Promise((resolve) => {
        const p = Notification.requestPermission(resolve);
        if (p && p.then) p.then(resolve, (e) => resolve('error: ' + e));
      });
      await report('gate:' + location.host, {geo: geo, notification: note});
    )JS";
    PanelSite site;
    // The probe awaits its report before the page moves on, because navigating away could cut the
    // report off. One shell thus visits both hosts in turn.
    site.page("/app/care-board",
              test_page(probe + "\nlocation.href = 'https://play.velun.test/app/gate';"));
    site.page("/app/gate", test_page(probe));
    auto shell = start_shell({}, locale_env("en_US.UTF-8"));

    struct Case {
        const char* host;
        bool location_allowed;
    };
    // Same order as the visits. The host is part of the report's name, so neither wait can take
    // the other page's answer.
    for (const Case& c : {Case{"care.velun.test", true}, Case{"play.velun.test", false}}) {
        SCOPED_TRACE(c.host);
        // Leaves room for the probe's 4 s location time-out on top of start-up and the page load.
        auto r = site.wait_report(std::string("gate:") + c.host, 30s);
        ASSERT_TRUE(r) << diagnostics(*shell, site);
        // Success (0) and the other failures, unavailable (2) and time-out (3), all count as
        // allowed; only code 1 means the gate refused.
        if (c.location_allowed)
            EXPECT_NE((*r)["geo"]["code"], 1) << r->dump();
        else
            EXPECT_EQ((*r)["geo"]["code"], 1) << r->dump();
        // Expected on both hosts: being the panel host earns location but not notifications.
        EXPECT_EQ((*r)["notification"], "denied");
    }
}
