// The sign-out check and its two triggers on real windows: focus changes, the watch thread,
// and a window that is gone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "framework/app.hpp"
#include "signin/signout_check.hpp"
#include "signin/triggers.hpp"
#include "signin_state.hpp"
#include "support/gtk_app.hpp"

namespace velun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using gtktest::wait_until;

const std::string kStart = "velun-app://localhost/index.html?signed-out";

fw::AppContext test_context() {
    return gtktest::test_app_context("1.0.0", "qy.velun.test.signin",
                                     {{"/index.html", "<!doctype html><p>panel</p>"}});
}

bool shows(const fw::Window& w, const std::string& href) {
    auto u = w.url();
    return u && u->href() == href;
}

struct Seen {
    bool focus_fired = false, focus_loss_quiet = false, refocus_fired = false;
    bool watch_fired = false, watch_navigated = false;
    bool bad_url_kept_watching = false, bad_url_recorded = false, bad_url_stayed = false;
    bool quiet_when_equal = false;
    bool no_page_yet_kept_watching = false;
    bool gone_answers_false = false, loop_ended = false;
};

TEST(SigninTriggers, FocusWatchAndAGoneWindow) {
    std::string tmpl = (fs::temp_directory_path() / "signin-triggers-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path state = tmpl;
    ::setenv("VELUN_SIGNIN_DIR", state.c_str(), 1);
    LAST_SEEN_SIGNOUT.exchange(0);

    Seen seen;
    std::thread worker;
    auto setup = [&](fw::App& app) -> fw::Status {
        auto main = fw::WindowBuilder(app, "main", fw::WebviewUrl::from_app("index.html"))
                        .inner_size(800, 600)
                        .build();
        if (!main) return fw::fail(main.error());
        // Nothing has loaded before the loop runs: the window is there all the same.
        seen.no_page_yet_kept_watching = check_signed_out_elsewhere(*main, kStart);
        auto other = fw::WindowBuilder(app, "other", fw::WebviewUrl::from_app("index.html"))
                         .inner_size(600, 400)
                         .build();
        if (!other) return fw::fail(other.error());
        // The focus listener alone first, so that no watch thread acts in its place.
        (void)main->on_window_event(
            [target = SignoutCheckTarget{*main, kStart}](const fw::WindowEvent& e) {
                main_window_event_listener(target, e);
            });

        worker = std::thread([&, app, main = *main, other = *other]() mutable {
            const std::string start_page = "velun-app://localhost/index.html";
            wait_until([&] { return shows(main, start_page) && shows(other, start_page); });

            // A new stamp while main stays in the back: nothing, until main gains focus.
            (void)other.focus();
            std::this_thread::sleep_for(500ms);
            (void)write_signed_out_at(state, 1000);
            std::this_thread::sleep_for(500ms);
            seen.focus_loss_quiet = LAST_SEEN_SIGNOUT.load() == 0;
            (void)main.focus();
            seen.focus_fired = wait_until([&] { return LAST_SEEN_SIGNOUT.load() == 1000; }) &&
                               wait_until([&] { return shows(main, kStart); });

            // Losing focus checks nothing; the next gain does.
            (void)write_signed_out_at(state, 2000);
            (void)other.focus();
            std::this_thread::sleep_for(500ms);
            seen.focus_loss_quiet = seen.focus_loss_quiet && LAST_SEEN_SIGNOUT.load() == 1000;
            (void)main.focus();
            seen.refocus_fired = wait_until([&] { return LAST_SEEN_SIGNOUT.load() == 2000; });

            // An equal or older stamp only probes the window; a start text that is no URL
            // still records the stamp but leaves the page alone.
            (void)main.navigate(fw::Url::parse(start_page).value());
            wait_until([&] { return shows(main, start_page); });
            (void)write_signed_out_at(state, 1500);
            seen.quiet_when_equal =
                check_signed_out_elsewhere(main, kStart) && LAST_SEEN_SIGNOUT.load() == 2000;
            (void)write_signed_out_at(state, 3000);
            seen.bad_url_kept_watching = check_signed_out_elsewhere(main, "not a url");
            seen.bad_url_recorded = LAST_SEEN_SIGNOUT.load() == 3000;
            std::this_thread::sleep_for(300ms);
            seen.bad_url_stayed = shows(main, start_page);

            // Both triggers as setup installs them: the watch thread finds the next stamp.
            fw::App a = app;
            (void)install_signout_triggers(a, main, kStart);
            (void)write_signed_out_at(state, 4000);
            seen.watch_fired = wait_until([&] { return LAST_SEEN_SIGNOUT.load() == 4000; });
            seen.watch_navigated = wait_until([&] { return shows(main, kStart); });

            // A loop of our own, to see it end once main is gone.
            std::atomic<bool> ended{false};
            std::thread loop([&ended, target = SignoutCheckTarget{main, kStart}]() mutable {
                signout_watch_loop(std::move(target));
                ended = true;
            });
            (void)main.close();
            wait_until([&] { return !app.get_window("main"); });
            seen.gone_answers_false = !check_signed_out_elsewhere(main, kStart);
            seen.loop_ended = wait_until([&] { return ended.load(); });
            loop.join();
            app.exit(0);
        });
        return {};
    };

    fw::Builder builder;
    builder.invoke_handler([](fw::Invoke&&) { return false; }).setup(setup);
    auto app = builder.build(test_context());
    ASSERT_TRUE(app) << app.error();
    int status = gtktest::run_with_timeout(*app, 120s);
    if (worker.joinable()) worker.join();
    ASSERT_EQ(status, 0);

    EXPECT_TRUE(seen.focus_loss_quiet);
    EXPECT_TRUE(seen.focus_fired);
    EXPECT_TRUE(seen.refocus_fired);
    EXPECT_TRUE(seen.no_page_yet_kept_watching);
    EXPECT_TRUE(seen.quiet_when_equal);
    EXPECT_TRUE(seen.bad_url_kept_watching);
    EXPECT_TRUE(seen.bad_url_recorded);
    EXPECT_TRUE(seen.bad_url_stayed);
    EXPECT_TRUE(seen.watch_fired);
    EXPECT_TRUE(seen.watch_navigated);
    EXPECT_TRUE(seen.gone_answers_false);
    EXPECT_TRUE(seen.loop_ended);
    ::unsetenv("VELUN_SIGNIN_DIR");
    fs::remove_all(state);
}

}  // namespace
}  // namespace velun
