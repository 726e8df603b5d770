// Shared sign-in end to end: the real shell binary in real windows, the real Secret Service,
// and the platform double on the panel's own host (port 443 of a private network).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>
#include <velun/settings.hpp>

#include "signin_context.hpp"
#include "signin_state.hpp"
#include "signin_vault.hpp"
#include "support/connect_proxy.hpp"
#include "support/e2e.hpp"
#include "support/platform_double.hpp"
#include "support/shell_process.hpp"
#include "support/signin_jobs.hpp"

namespace velun {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::Reply;

constexpr auto kStart = 60s;
constexpr auto kStep = 30s;

const std::string kPanel = "https://care.velun.test/app/care-board";
const std::string kTicket = "ticket-0123456789abcdef";

// The panel page: asks the double for steps, runs them through the shell's commands and
// reports the outcomes, for as long as it is loaded.
const char* kPanelHtml = R"(<!doctype html><html><body><p>panel</p><script>
(async () => {
  const load = Math.random().toString(36).slice(2);
  for (;;) {
    let batch;
    try {
      const r = await fetch('/steps', {method: 'POST', body: JSON.stringify({href: location.href, load})});
      batch = await r.json();
    } catch (e) { return; }
    if (!batch.steps.length) { await new Promise(r => setTimeout(r, 100)); continue; }
    const out = [];
    for (const s of batch.steps) {
      try {
        if (s.cmd === '@eval') out.push({ok: (0, eval)(s.js)});
        else out.push({ok: await window.__VELUN_FW__.core.invoke(
            s.cmd, s.bytes ? new Uint8Array([1, 2, 3]) : (s.args || {}))});
      } catch (e) { out.push({err: String(e)}); }
    }
    await fetch('/report', {method: 'POST', body: JSON.stringify({id: batch.id, out})});
  }
})();
</script></body></html>)";

json step(const std::string& cmd, json args = json::object()) {
    return {{"cmd", cmd}, {"args", std::move(args)}};
}
json eval(const std::string& js) {
    return {{"cmd", "@eval"}, {"js", js}};
}
json ok(json v) {
    return {{"ok", std::move(v)}};
}
json err(const std::string& text) {
    return {{"err", text}};
}

Reply json_reply(const json& body, int status = 200) {
    return {status, body.dump()};
}
Reply session_reply(const std::string& user = "user-9") {
    return json_reply({{"user", {{"id", user}}},
                       {"token", "access-new"},
                       {"refreshToken", "refresh-0123456789abcdef"}});
}

test::TestCa ca_from_env() {
    test::TestCa ca;
    ca.ca_bundle = std::getenv("VELUN_E2E_CA");
    ca.server_cert = std::getenv("VELUN_E2E_CERT");
    ca.server_key = std::getenv("VELUN_E2E_KEY");
    return ca;
}

// The platform double serving the panel page, and the steps that its loads run.
class Panel {
  public:
    Panel() : platform_(ca_from_env()) {
        platform_.set_reply("/app/care-board", Reply{200, kPanelHtml, "text/html"});
        platform_.set_handler("/steps", [this](const test::RecordedRequest& r) {
            return next_steps(json::parse(r.body, nullptr, false));
        });
        platform_.set_handler("/report", [this](const test::RecordedRequest& r) {
            json report = json::parse(r.body, nullptr, false);
            std::lock_guard lock(mu_);
            if (report.is_object()) reports_[report.value("id", 0)] = report["out"];
            cv_.notify_all();
            return Reply{200, "{}"};
        });
        platform_.start(443);
    }

    test::PlatformDouble& platform() { return platform_; }

    // How many distinct page loads have shown `href` so far.
    std::size_t loads(const std::string& href) {
        std::lock_guard lock(mu_);
        return loads_[href].size();
    }
    bool wait_loads(const std::string& href, std::size_t count,
                    std::chrono::milliseconds limit = kStart) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return loads_[href].size() >= count; });
    }

    int queue(const std::string& href, json steps) {
        std::lock_guard lock(mu_);
        int id = ++last_id_;
        queues_[href].push_back({{"id", id}, {"steps", std::move(steps)}});
        return id;
    }
    std::optional<json> report(int id, std::chrono::milliseconds limit = kStep) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, limit, [&] { return reports_.count(id) > 0; })) return std::nullopt;
        return reports_[id];
    }
    // Runs the steps in the next load of `href` that asks for work; answers their outcomes.
    json run(const std::string& href, json steps) {
        auto out = report(queue(href, std::move(steps)));
        EXPECT_TRUE(out) << "no report from " << href;
        return out.value_or(json());
    }

  private:
    Reply next_steps(const json& ask) {
        std::lock_guard lock(mu_);
        json batch = {{"id", 0}, {"steps", json::array()}};
        if (ask.is_object()) {
            std::string href = ask.value("href", "");
            loads_[href].insert(loads_[href].end(), ask.value("load", ""));
            auto& q = queues_[href];
            if (!q.empty()) {
                batch = q.front();
                q.pop_front();
            }
        }
        cv_.notify_all();
        return json_reply(batch);
    }

    test::PlatformDouble platform_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, std::set<std::string>> loads_;
    std::map<std::string, std::deque<json>> queues_;
    std::map<int, json> reports_;
    int last_id_ = 0;
};

std::size_t count_lines(const test::ChildProcess& shell, const std::string& needle) {
    std::size_t n = 0;
    for (const auto& line : shell.err_lines())
        if (line.find(needle) != std::string::npos) ++n;
    return n;
}

class SigninE2e : public ::testing::Test {
  protected:
    void SetUp() override {
        // The double listens on the panel host itself, which only the harness's private network
        // maps to loopback.
        if (!test::e2e_available()) GTEST_SKIP() << "needs scripts/with-e2e-env as root";
        ASSERT_TRUE(vault_forget(default_vault_slot()));
    }
    void TearDown() override { (void)vault_forget(default_vault_slot()); }

    std::unique_ptr<test::ChildProcess> start_shell(
        Panel& panel, const std::string& href, const std::map<std::string, std::string>& env = {},
        const std::string& start_line = "[velun-signin] start: own sign-in (no-record)") {
        auto shell = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{VELUN_SHELL_EXE, href}, env);
        EXPECT_TRUE(shell->wait_for_err(start_line, kStart));
        if (!panel.wait_loads(href, 1)) {
            ADD_FAILURE() << "the panel never loaded in " << href;
            for (const auto& r : panel.platform().requests())
                std::fprintf(stderr, "request: %s %s\n", r.method.c_str(), r.target.c_str());
            for (const auto& line : shell->err_lines())
                std::fprintf(stderr, "shell: %s\n", line.c_str());
        }
        return shell;
    }

    static bool platform_untouched(Panel& panel) {
        for (const auto& r : panel.platform().requests())
            if (r.path.rfind("/api/", 0) == 0) return false;
        return true;
    }
};

TEST_F(SigninE2e, CommandsFromThePanelAndFromAForeignWindow) {
    Panel panel;
    auto& platform = panel.platform();
    platform.set_reply(test::TICKET_PATH, json_reply({{"ticket", kTicket}}));
    platform.set_reply(test::CLIENT_SESSION_PATH, session_reply());
    const std::string main_href = kPanel + "?shell=one";
    auto shell = start_shell(panel, main_href);

    // The typical road: mint, then the record is there for every shell.
    EXPECT_EQ(panel.run(main_href, {step("velun_signin_state"),
                                    step("velun_signin_mint", {{"access", "access-1"}}),
                                    step("velun_signin_state")}),
              json({ok({{"signed_in", false}}), ok(true), ok({{"signed_in", true}})}));
    EXPECT_TRUE(shell->wait_for_err("[velun-signin] mint: shared record written", kStep));
    auto tickets = platform.requests(test::TICKET_PATH);
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].header("Authorization"), "Bearer access-1");
    EXPECT_TRUE(test::stored_record().has_value());

    // Every status word a job can hand the page.
    struct Word {
        const char* name;
        Reply ticket;
        Reply session;
        json call;
        json outcome;
    };
    const Word words[] = {
        {"refused", json_reply({}, 403), session_reply(),
         step("velun_signin_mint", {{"access", "a"}}), err("refused")},
        {"unavailable", json_reply({}, 500), session_reply(),
         step("velun_signin_mint", {{"access", "a"}}), err("unavailable")},
        {"bad-reply", Reply{200, "not json"}, session_reply(),
         step("velun_signin_mint", {{"access", "a"}}), err("bad-reply")},
        {"no-vault", json_reply({{"ticket", kTicket}}), session_reply(std::string(65, 'u')),
         step("velun_signin_mint", {{"access", "a"}}), err("no-vault")},
        {"bad-token", json_reply({}, 500), session_reply(),
         step("velun_signin_mint", {{"access", " \t "}}), err("bad-token")},
        {"bad-ticket", json_reply({}, 500), session_reply(),
         step("velun_signin_share", {{"ticket", ""}}), err("bad-ticket")},
        {"share refused", json_reply({}, 500), json_reply({}, 401),
         step("velun_signin_share", {{"ticket", kTicket}}), err("refused")},
        {"share", json_reply({}, 500), session_reply("shared-user"),
         step("velun_signin_share", {{"ticket", kTicket}}), ok(true)},
    };
    for (const Word& w : words) {
        SCOPED_TRACE(w.name);
        platform.set_reply(test::TICKET_PATH, w.ticket);
        platform.set_reply(test::CLIENT_SESSION_PATH, w.session);
        EXPECT_EQ(panel.run(main_href, {w.call}), json({w.outcome}));
    }
    EXPECT_TRUE(shell->wait_for_err("[velun-signin] adopt: shared record written", kStep));

    // A missing argument is the framework's error, before anything else.
    json missing = panel.run(main_href, {step("velun_signin_mint")});
    ASSERT_TRUE(missing[0].contains("err"));
    EXPECT_NE(missing[0]["err"].get<std::string>().find("missing required key access"),
              std::string::npos);

    // A byte payload: the commands without arguments run, the others refuse it.
    json bytes = panel.run(main_href, {{{"cmd", "velun_signin_state"}, {"bytes", true}},
                                       {{"cmd", "velun_signin_mint"}, {"bytes", true}}});
    EXPECT_EQ(bytes[0], ok({{"signed_in", true}}));
    ASSERT_TRUE(bytes[1].contains("err"));
    EXPECT_NE(bytes[1]["err"].get<std::string>().find("bytes payload"), std::string::npos);

    // The lock held by another process for the whole wait.
    {
        auto lock = acquire_device_lock(signin_state_dir(), SIGNIN_LOCK_WAIT);
        ASSERT_TRUE(lock);
        // The state is read from the store at once, without the lock.
        EXPECT_EQ(panel.run(main_href, {step("velun_signin_state"),
                                        step("velun_signin_mint", {{"access", "a"}}),
                                        step("velun_signin_forget")}),
                  json({ok({{"signed_in", true}}), err("busy"), err("busy")}));
        release_device_lock(*lock);
    }
    EXPECT_TRUE(test::stored_record().has_value());

    // A panel window that is not "main": refused, but for the plain forget.
    const std::string battle_href = kPanel + "?window=battle";
    EXPECT_EQ(panel.run(main_href, {step("velun_open_window",
                                         {{"url", battle_href}, {"label", "velun-battle-1"}})}),
              json({ok(nullptr)}));
    ASSERT_TRUE(panel.wait_loads(battle_href, 1));
    const std::size_t main_loads = panel.loads(main_href);
    EXPECT_EQ(panel.run(battle_href,
                        {step("velun_signin_state"), step("velun_signin_mint", {{"access", "a"}}),
                         step("velun_signin_share", {{"ticket", kTicket}}),
                         step("velun_signin_forget_here"), step("velun_signin_forget")}),
              json({err("no"), err("no"), err("no"), err("no"), ok(true)}));
    EXPECT_TRUE(shell->wait_for_err("[velun-signin] forget: record removed", kStep));
    EXPECT_FALSE(test::stored_record().has_value());
    // That sign-out is not remembered as this shell's own: its check clears and reloads main.
    EXPECT_TRUE(shell->wait_for_err("[velun-signin] signed out elsewhere:", kStep));
    EXPECT_TRUE(panel.wait_loads(main_href, main_loads + 1));

    // forget_here: clears and reloads the calling window on the built-in start page, and the
    // shell's own check does not treat it as a sign-out elsewhere.
    platform.set_reply(test::TICKET_PATH, json_reply({{"ticket", kTicket}}));
    platform.set_reply(test::CLIENT_SESSION_PATH, session_reply());
    EXPECT_EQ(
        panel.run(main_href,
                  {step("velun_signin_mint", {{"access", "access-2"}}),
                   eval("document.cookie = 'kept=1; max-age=3600; Secure'; document.cookie")}),
        json({ok(true), ok("kept=1")}));
    const std::size_t elsewhere = count_lines(*shell, "signed out elsewhere");
    const std::string start(settings::PANEL_START_URL);
    panel.queue(main_href, {step("velun_signin_forget_here")});
    ASSERT_TRUE(panel.wait_loads(start, 1));
    EXPECT_TRUE(
        shell->wait_for_err("[velun-signin] forget: this app clears its cookies now", kStep));
    EXPECT_EQ(panel.run(start, {eval("document.cookie"), step("velun_signin_state")}),
              json({ok(""), ok({{"signed_in", false}})}));
    // Two periods of the watch thread, and a focus change, without a second sign-out line.
    EXPECT_EQ(panel.run(start, {step("velun_window_ctl", {{"op", "front"}})}), json({ok(nullptr)}));
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(count_lines(*shell, "signed out elsewhere"), elsewhere);
}

// A page of another granted host that fires guarded commands as it sends the window to the
// panel page gets none of them through, although the window shows the panel page by the
// time their bodies run: a call is judged by the page that made it.
TEST_F(SigninE2e, CallsOfAnotherHostStayRefusedOnceTheWindowShowsThePanel) {
    Panel panel;
    auto& platform = panel.platform();
    platform.set_reply(test::TICKET_PATH, json_reply({{"ticket", kTicket}}));
    platform.set_reply(test::CLIENT_SESSION_PATH, session_reply("peer-user"));
    platform.set_reply(test::LOGOUT_PATH, json_reply({}));
    const std::string main_href = kPanel + "?shell=race";
    auto shell = start_shell(panel, main_href);
    test::store_valid_record();
    EXPECT_EQ(panel.run(main_href, {eval("document.cookie = 'kept=1; max-age=3600; Secure'; "
                                         "document.cookie")}),
              json({ok("kept=1")}));
    const std::int64_t stamp = read_signed_out_at(signin_state_dir());

    struct Burst {
        const char* cmd;
        json args;
    };
    const Burst bursts[] = {
        {"velun_signin_mint", {{"access", "peer-token"}}},
        {"velun_signin_forget_here", json::object()},
    };
    std::string here = main_href;
    int round = 0;
    for (const Burst& b : bursts) {
        // Two rounds each: how many calls are still on their way at the switch varies.
        for (int i = 0; i < 2; ++i) {
            const std::string name = std::to_string(++round);
            SCOPED_TRACE(b.cmd + std::string(" round ") + name);
            const std::string peer = "https://play.velun.test/app/care-board?peer=" + name;
            const std::string back = kPanel + "?back=" + name;
            panel.queue(here, {eval("location.href = " + json(peer).dump() + "; true")});
            ASSERT_TRUE(panel.wait_loads(peer, 1));
            // One call alone, answered while the window still shows the peer page.
            EXPECT_EQ(panel.run(peer, {step(b.cmd, b.args)}), json({err("no")}));
            // The burst leaves as the peer page goes, right before the panel page takes the
            // window: much of it is judged after the switch.
            const std::string call = "window.__VELUN_FW__.core.invoke(" + json(b.cmd).dump() +
                                     ", " + b.args.dump() + ").catch(() => {})";
            panel.queue(peer,
                        {eval("addEventListener('pagehide', () => { "
                              "for (let i = 0; i < 1000; i++) " +
                              call + "; }); location.href = " + json(back).dump() + "; true")});
            ASSERT_TRUE(panel.wait_loads(back, 1));
            here = back;
            // A call let through leaves its trace within moments; a window sent back to the
            // start page would also end the next round.
            std::this_thread::sleep_for(1s);
            ASSERT_TRUE(platform_untouched(panel)) << "a call of the peer page got through";
            ASSERT_EQ(count_lines(*shell, "[velun-signin] forget:"), 0u)
                << "a call of the peer page got through";
        }
    }
    // Long enough for every call still in flight to have run its body.
    std::this_thread::sleep_for(3s);

    EXPECT_TRUE(platform_untouched(panel));
    EXPECT_EQ(count_lines(*shell, "[velun-signin] mint:"), 0u);
    EXPECT_EQ(count_lines(*shell, "[velun-signin] forget:"), 0u);
    auto stored = test::stored_record();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->user_id, "user-7");
    EXPECT_EQ(read_signed_out_at(signin_state_dir()), stamp);
    EXPECT_EQ(panel.run(here, {eval("document.cookie")}), json({ok("kept=1")}));

    // The panel page itself still gets its commands.
    EXPECT_EQ(panel.run(here, {step("velun_signin_mint", {{"access", "access-own"}})}),
              json({ok(true)}));
    auto tickets = platform.requests(test::TICKET_PATH);
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].header("Authorization"), "Bearer access-own");
}

TEST_F(SigninE2e, ASignOutInOneShellReachesTheOther) {
    Panel panel;
    const std::string a_href = kPanel + "?shell=a", b_href = kPanel + "?shell=b";
    auto a = start_shell(panel, a_href);
    auto b = start_shell(panel, b_href);
    EXPECT_EQ(panel.run(b_href, {eval("document.cookie = 'b=1; max-age=3600; Secure'; "
                                      "localStorage.setItem('token', 't'); document.cookie")}),
              json({ok("b=1")}));

    const std::size_t b_loads = panel.loads(b_href);
    EXPECT_EQ(panel.run(a_href, {step("velun_signin_forget")}), json({ok(false)}));
    const std::int64_t stamp = read_signed_out_at(signin_state_dir());
    ASSERT_GT(stamp, 0);
    auto line = b->wait_for_err(
        "[velun-signin] signed out elsewhere: clearing this app's cookies "
        "and showing the sign-in wall",
        kStep);
    const std::int64_t seen = now_millis();
    ASSERT_TRUE(line);
    std::printf("sign-out reached the other shell %lld ms after the stamp\n",
                static_cast<long long>(seen - stamp));
    ASSERT_TRUE(panel.wait_loads(b_href, b_loads + 1));
    // The page's stored data is gone too, not only its cookies.
    EXPECT_EQ(panel.run(b_href, {eval("document.cookie"), eval("localStorage.getItem('token')")}),
              json({ok(""), ok(nullptr)}));
    // Exactly once per stamp.
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(count_lines(*b, "signed out elsewhere"), 1u);
}

// A first page slower than a period of the watch: the watch finds the window without a page
// and goes on, so a sign-out made by another process afterwards reaches this shell without
// its window ever gaining focus again.
TEST_F(SigninE2e, TheWatchOutlastsASlowFirstPage) {
    Panel panel;
    auto first = std::make_shared<std::atomic<bool>>(true);
    panel.platform().set_handler("/app/care-board", [first](const test::RecordedRequest&) {
        if (first->exchange(false)) std::this_thread::sleep_for(4s);
        return Reply{200, kPanelHtml, "text/html"};
    });
    const std::string href = kPanel + "?shell=slow";
    auto shell = start_shell(panel, href);
    const std::size_t loads = panel.loads(href);

    auto other = test::run_program({VELUN_SHELL_EXE, "--velun-signout"});
    EXPECT_EQ(other.status, 0) << other.err;
    EXPECT_EQ(other.out, "shared sign-in: signed out (no record)\n");
    EXPECT_TRUE(shell->wait_for_err("[velun-signin] signed out elsewhere:", 10s));
    EXPECT_TRUE(panel.wait_loads(href, loads + 1, kStep));
    EXPECT_EQ(count_lines(*shell, "signed out elsewhere"), 1u);
}

TEST_F(SigninE2e, SwitchedOffAnswersWithoutJobs) {
    Panel panel;
    test::store_valid_record();
    const std::string main_href = kPanel + "?shell=off";
    auto shell = start_shell(panel, main_href, {{"VELUN_SHARED_SIGNIN", " 0 "}},
                             "[velun-signin] start: off");
    EXPECT_EQ(
        panel.run(main_href,
                  {step("velun_signin_state"), step("velun_signin_mint", {{"access", "a"}}),
                   step("velun_signin_share", {{"ticket", kTicket}}), step("velun_signin_forget"),
                   step("velun_open_window",
                        {{"url", kPanel + "?window=off"}, {"label", "velun-battle-off"}})}),
        json({ok({{"signed_in", false}}), ok(false), ok(false), ok(false), ok(nullptr)}));
    ASSERT_TRUE(panel.wait_loads(kPanel + "?window=off", 1));
    EXPECT_EQ(panel.run(kPanel + "?window=off",
                        {step("velun_signin_state"), step("velun_signin_mint", {{"access", "a"}}),
                         step("velun_signin_forget_here"), step("velun_signin_forget")}),
              json({err("no"), err("no"), err("no"), ok(false)}));
    EXPECT_TRUE(platform_untouched(panel));
    EXPECT_TRUE(test::stored_record().has_value());

    // forget_here still clears and reloads the window on the built-in start page.
    EXPECT_EQ(panel.run(main_href, {eval("document.cookie = 'off=1; max-age=3600; Secure'; "
                                         "document.cookie")}),
              json({ok("off=1")}));
    const std::string start(settings::PANEL_START_URL);
    panel.queue(main_href, {step("velun_signin_forget_here")});
    ASSERT_TRUE(panel.wait_loads(start, 1));
    EXPECT_TRUE(
        shell->wait_for_err("[velun-signin] forget: this app clears its cookies now", kStep));
    EXPECT_EQ(panel.run(start, {eval("document.cookie")}), json({ok("")}));
    EXPECT_TRUE(test::stored_record().has_value());
    // A sign-out elsewhere goes unnoticed: no watch thread, no focus listener.
    ASSERT_TRUE(write_signed_out_at(signin_state_dir(), now_millis()));
    EXPECT_EQ(panel.run(start, {step("velun_window_ctl", {{"op", "front"}})}), json({ok(nullptr)}));
    std::this_thread::sleep_for(3s);
    // Nothing but the start line and the clearing line: no job ran, no check fired.
    std::size_t signin_lines = 0;
    for (const auto& line : shell->err_lines())
        if (line.rfind("[velun-signin] ", 0) == 0) ++signin_lines;
    EXPECT_EQ(signin_lines, 2u);
    EXPECT_FALSE(std::filesystem::exists(signin_state_dir() / "device.lock"));
}

// On a machine whose https_proxy refuses the tunnel the shell starts offline and keeps the
// sign-in of every shell; once the proxy lets it through, a job signs in through the tunnel.
TEST_F(SigninE2e, BehindAProxyFromTheEnvironment) {
    Panel panel;
    auto& platform = panel.platform();
    platform.set_reply(test::REFRESH_PATH, json_reply({}, 403));
    platform.set_reply(test::TICKET_PATH, json_reply({{"ticket", kTicket}}));
    platform.set_reply(test::CLIENT_SESSION_PATH, session_reply("proxied-user"));
    test::store_valid_record();

    test::ConnectProxy proxy;
    proxy.start();
    proxy.set_answer({test::ProxyAnswer::Kind::Refuse, 403});
    const std::string main_href = kPanel + "?shell=proxied";
    auto shell = start_shell(panel, main_href,
                             {{"https_proxy", proxy.url()}, {"no_proxy", ""}, {"NO_PROXY", ""}},
                             "[velun-signin] start: own sign-in (offline)");
    EXPECT_EQ(proxy.request_lines(),
              std::vector<std::string>{"CONNECT care.velun.test:443 HTTP/1.1"});
    EXPECT_TRUE(platform_untouched(panel));
    EXPECT_TRUE(test::stored_record().has_value());

    proxy.set_answer({test::ProxyAnswer::Kind::Tunnel, 200, {}, 443});
    EXPECT_EQ(panel.run(main_href, {step("velun_signin_mint", {{"access", "access-p"}})}),
              json({ok(true)}));
    EXPECT_TRUE(shell->wait_for_err("[velun-signin] mint: shared record written", kStep));
    EXPECT_EQ(proxy.request_lines().size(), 3u);
    EXPECT_EQ(platform.requests(test::TICKET_PATH).size(), 1u);
    auto stored = test::stored_record();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->user_id, "proxied-user");
}

}  // namespace
}  // namespace velun
