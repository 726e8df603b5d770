// The own-panel-page test with real windows in this process, on pages that the platform double
// serves: the page that made a call decides together with the window that holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "framework/app.hpp"
#include "main/own_page.hpp"
#include "support/e2e.hpp"
#include "support/gtk_app.hpp"

using namespace velun::test;

namespace {

constexpr auto LIMIT = std::chrono::seconds(120);

// Asks the shell's test about the call itself, then reports the answer to the double.
const char* const ASK_JS = R"JS(
  const name = new URLSearchParams(location.search).get('case');
  report('own:' + name, await call('test_own', {}));
)JS";

bool shows(const fw::Window& w, const std::string& href) {
    auto u = w.url();
    return u && u->href() == href;
}

}  // namespace

TEST(OwnPage, JudgesTheCallingPageAndTheWindowThatHoldsIt) {
    if (!e2e_available()) GTEST_SKIP() << "needs scripts/with-e2e-env as root";
    PanelSite site;
    site.page("/app/care-board", test_page(ASK_JS + std::string(R"JS(
      if (name === 'top') {
        const f = document.createElement('iframe');
        f.src = location.origin + '/app/care-board?case=frame';
        document.body.appendChild(f);
      }
    )JS")));
    site.page("/peer", test_page(ASK_JS));
    const std::string panel = panel_url("/app/care-board?case=top");
    const std::string peer = "https://play.velun.test/peer?case=peer";

    auto ctx = velun::gtktest::test_app_context("1.0.0", "qy.velun.test.own-page", {});
    for (const char* origin : {"https://care.velun.test", "https://play.velun.test"}) {
        fw::CommandGrant g;
        g.url = fw::UrlPattern::compile(origin).value();
        g.windows = {"main", "private-*"};
        ctx.access.allowed["test_own"].push_back(g);
    }

    struct Case {
        const char* name;
        const char* window;  // label
        std::optional<std::string> caller;
        bool top_frame;
        bool own;
    };
    // Both windows show the panel page while these are asked.
    const std::vector<Case> cases = {
        {"panel page", "main", panel, true, true},
        {"panel host, other path and port", "main", "https://care.velun.test:8443/x?y#z", true,
         true},
        {"panel host in capitals", "main", "https://CARE.Velun.TEST/app/care-board", true, true},
        {"peer host", "main", peer, true, false},
        {"sub-domain of the panel host", "main", "https://a.care.velun.test/app/care-board", true,
         false},
        {"platform domain", "main", "https://velun.test/app/care-board", true, false},
        {"plain http", "main", "http://care.velun.test/app/care-board", true, false},
        {"no address", "main", std::nullopt, true, false},
        {"frame of the panel page", "main", panel, false, false},
        {"other window", "private-x", panel, true, false},
    };
    std::vector<std::string> failures;
    std::atomic<bool> app_local_own{true}, after_move_own{true}, closed_own{true};
    std::atomic<bool> ran{false};
    std::thread asker;

    auto handler = [](fw::Invoke&& call) -> bool {
        if (call.message.command != "test_own") return false;
        call.resolver.resolve(velun::is_own_panel_page(call.message.window, call.acl));
        return true;
    };
    auto setup = [&](fw::App& app) -> fw::Status {
        auto url = fw::Url::parse(panel).value();
        for (const char* label : {"main", "private-x"}) {
            auto w = fw::WindowBuilder(app, label, fw::WebviewUrl::from_external(url))
                         .inner_size(480, 360)
                         .build();
            if (!w) return fw::fail(w.error());
        }
        // Off the main thread, as the task bodies of the sign-in commands ask.
        asker = std::thread([&, app] {
            auto main = app.get_window("main").value();
            auto other = app.get_window("private-x").value();
            if (!velun::gtktest::wait_until(
                    [&] { return shows(main, panel) && shows(other, panel); }))
                return app.exit(3);
            for (const Case& c : cases) {
                fw::AccessContext caller;
                if (c.caller) caller.page_url = fw::Url::parse(*c.caller).value();
                caller.top_frame = c.top_frame;
                auto w = app.get_window(c.window).value();
                if (velun::is_own_panel_page(w, caller) != c.own) failures.push_back(c.name);
            }
            fw::AccessContext local;
            local.app_local = true;
            app_local_own = velun::is_own_panel_page(main, local);
            // The pages' own calls, answered before the window moves on.
            if (!velun::gtktest::wait_until([&] {
                    return site.reports("own:top").size() == 2 &&
                           site.reports("own:frame").size() == 2;
                }))
                return app.exit(6);
            // The window's own page still counts: the panel's call, the window elsewhere.
            fw::AccessContext own_call;
            own_call.page_url = fw::Url::parse(panel).value();
            if (!main.navigate(fw::Url::parse(peer).value()) || !velun::gtktest::wait_until([&] {
                    return shows(main, peer) && !site.reports("own:peer").empty();
                }))
                return app.exit(4);
            after_move_own = velun::is_own_panel_page(main, own_call);
            if (!main.close() || !velun::gtktest::wait_until([&] { return !main.url(); }))
                return app.exit(5);
            closed_own = velun::is_own_panel_page(main, own_call);
            ran = true;
            app.exit(0);
        });
        return {};
    };
    fw::Builder b;
    b.invoke_handler(handler).setup(setup);
    auto app = b.build(std::move(ctx));
    ASSERT_TRUE(app) << app.error();
    int status = velun::gtktest::run_with_timeout(*app, LIMIT);
    if (asker.joinable()) asker.join();
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(ran);
    EXPECT_EQ(failures, std::vector<std::string>{});
    EXPECT_FALSE(app_local_own);
    EXPECT_FALSE(after_move_own);
    EXPECT_FALSE(closed_own);

    // The calls the pages made themselves, with the address the engine stamped on them: both
    // windows load the panel page, and only the one in "main" is the own page; a frame of it
    // and the peer page are not.
    const json own = {{"ok", true}, {"value", true}};
    const json not_own = {{"ok", true}, {"value", false}};
    auto top = site.reports("own:top");
    EXPECT_EQ(std::count(top.begin(), top.end(), own), 1) << json(top);
    EXPECT_EQ(std::count(top.begin(), top.end(), not_own), 1) << json(top);
    EXPECT_EQ(site.reports("own:frame"), std::vector<json>(2, not_own));
    EXPECT_EQ(site.reports("own:peer"), std::vector<json>(1, not_own));
}
