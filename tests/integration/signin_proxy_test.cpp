// Sign-in behind an https proxy taken from the environment, as on a user's machine: only the
// platform's own reply is judged; a proxy that refuses or breaks the tunnel is "no reply".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "signin/jobs.hpp"
#include "signin_context.hpp"
#include "signin_net.hpp"
#include "signin_record.hpp"
#include "signin_session.hpp"
#include "signin_state.hpp"
#include "signin_vault.hpp"
#include "support/connect_proxy.hpp"
#include "support/files.hpp"
#include "support/platform_double.hpp"
#include "support/signin_jobs.hpp"
#include "support/stderr_capture.hpp"
#include "support/test_ca.hpp"
#include "velun/settings.hpp"

namespace velun {
namespace {

namespace fs = std::filesystem;
using test::describe;
using test::ProxyAnswer;
using test::Reply;
using test::stored_record;

const std::string HOST = "care.velun.test";
const std::string OLD_TOKEN = "old-refresh-token-0123456789";
const std::string NEW_TOKEN = "new-refresh-token-abcdefghij";
const std::string TICKET = "ticket-0123456789abcdef";

Reply json_reply(int status, std::string body) {
    return {status, std::move(body)};
}

ProxyAnswer refuse(int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
    return {ProxyAnswer::Kind::Refuse, status, std::move(headers)};
}

// Every proxy variable a machine may carry, saved and cleared for the test and put back after.
class ProxyEnv {
  public:
    ProxyEnv() {
        for (const char* name : NAMES) {
            const char* v = std::getenv(name);
            // nullopt marks a variable that was unset, so that the destructor removes it instead
            // of leaving it set to an empty string.
            saved_.push_back(v ? std::optional<std::string>(v) : std::nullopt);
            ::unsetenv(name);
        }
    }
    // Entry i of saved_ belongs to NAMES[i]. Variables a test set itself, such as https_proxy, are
    // among the names, so they are overwritten or removed here too.
    ~ProxyEnv() {
        for (std::size_t i = 0; i < std::size(NAMES); ++i) {
            if (saved_[i]) {
                ::setenv(NAMES[i], saved_[i]->c_str(), 1);
            } else {
                ::unsetenv(NAMES[i]);
            }
        }
    }

  private:
    static constexpr const char* NAMES[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy",
                                            "ALL_PROXY",   "no_proxy",    "NO_PROXY"};
    std::vector<std::optional<std::string>> saved_;
};

// Each test runs the sign-in code against a CONNECT proxy double, which either fails or forwards
// to a platform double on its own port. Both doubles record what reaches them, so a test can tell
// a request stopped at the proxy from one the platform saw.
class SigninProxy : public ::testing::Test {
  protected:
    void SetUp() override {
        ca_ = test::make_test_ca(root_.path() / "ca", {HOST});
        platform_.emplace(ca_);
        platform_port_ = platform_->start();
        proxy_.start();
        // Trust the test CA only; no route of our own and no proxy bypass, so that the
        // request goes where the environment sends it.
        set_http_test_route(ca_.ca_bundle.string(), "");
        ::setenv("VELUN_SIGNIN_DIR", state_.c_str(), 1);
        ASSERT_TRUE(vault_forget(default_vault_slot()));
    }
    void TearDown() override {
        (void)vault_forget(default_vault_slot());
        // The proxy may still hold a tunnel into the platform double, so it is stopped first.
        proxy_.stop();
        platform_.reset();
        set_http_test_route("", "");
        ::unsetenv("VELUN_SIGNIN_DIR");
    }

    ProxyAnswer tunnel() const { return {ProxyAnswer::Kind::Tunnel, 200, {}, platform_port_}; }

    static void store_record() {
        auto rec = shared_record_new("user-9", OLD_TOKEN);
        ASSERT_TRUE(rec);
        ASSERT_TRUE(vault_store(default_vault_slot(), shared_record_to_json(*rec)));
    }

    // The request went to the proxy, as a tunnel to the platform's host.
    void expect_tunnel_asked(std::size_t times) const {
        auto lines = proxy_.request_lines();
        // Counts from the last clear_requests(), so a test clears the list before each phase whose
        // requests it counts.
        ASSERT_EQ(lines.size(), times);
        for (const auto& line : lines) EXPECT_EQ(line, "CONNECT " + HOST + ":443 HTTP/1.1");
    }

    test::StderrCapture capture() const { return test::StderrCapture(root_.path() / "stderr.txt"); }

    // Declared first, so it is built before and destroyed after everything else here: the proxy
    // variables are cleared before the doubles start and come back only when they are gone.
    ProxyEnv env_;
    test::TempDir root_{fs::temp_directory_path() / "signin-proxy-XXXXXX"};
    fs::path state_ = root_.path() / "state";
    test::TestCa ca_;
    std::optional<test::PlatformDouble> platform_;
    int platform_port_ = 0;
    test::ConnectProxy proxy_;
};

struct Broken {
    const char* name;
    ProxyAnswer answer;
};

// The 403 here has the same number as the platform refusal that signs the user out further down,
// but it answers CONNECT and so says nothing about the token. Every row must end the same way, as
// no reply.
const Broken BROKEN[] = {
    {"tunnel refused 403", refuse(403)},
    {"tunnel refused 401", refuse(401)},
    {"proxy wants credentials", refuse(407, {{"Proxy-Authenticate", "Basic realm=\"proxy\""}})},
    {"proxy closes early", {ProxyAnswer::Kind::CloseEarly}},
    {"tunnel breaks", {ProxyAnswer::Kind::BrokenTunnel}},
};

TEST_F(SigninProxy, StartUpKeepsTheRecordWhenTheTunnelFails) {
    ::setenv("https_proxy", proxy_.url().c_str(), 1);
    // The platform would grant everything: were a request to reach it in a broken round, the
    // record would change to NEW_TOKEN and the comparison with the earlier record would fail.
    platform_->set_reply(
        test::REFRESH_PATH,
        json_reply(200, R"({"token":"fresh","refreshToken":")" + NEW_TOKEN + "\"}"));
    platform_->set_reply(test::TICKET_PATH, json_reply(200, R"({"ticket":")" + TICKET + "\"}"));
    const std::string start(settings::PANEL_START_URL);
    for (const Broken& b : BROKEN) {
        SCOPED_TRACE(b.name);
        store_record();
        auto before = stored_record();
        proxy_.clear_requests();
        proxy_.set_answer(b.answer);
        auto err = capture();
        EXPECT_EQ(start_shared_session(start), start);
        EXPECT_EQ(err.lines(),
                  std::vector<std::string>{"[velun-signin] start: own sign-in (offline)"});
        EXPECT_EQ(stored_record(), before);
        // One CONNECT means the failed refresh is neither retried nor followed by a ticket
        // request.
        expect_tunnel_asked(1);
        EXPECT_TRUE(platform_->requests().empty());
        EXPECT_FALSE(fs::exists(state_ / "device.lock"));
    }

    // Through a working tunnel the platform's own answers count: its refusal signs out...
    proxy_.clear_requests();
    proxy_.set_answer(tunnel());
    platform_->set_reply(test::REFRESH_PATH, json_reply(403, "{}"));
    {
        auto err = capture();
        EXPECT_EQ(start_shared_session(start), start);
        EXPECT_EQ(err.lines(),
                  std::vector<std::string>{"[velun-signin] start: own sign-in (refused)"});
        EXPECT_EQ(stored_record(), std::nullopt);
    }
    // ...and its success hands the session off.
    store_record();
    platform_->set_reply(
        test::REFRESH_PATH,
        json_reply(200, R"({"token":"fresh","refreshToken":")" + NEW_TOKEN + "\"}"));
    auto err = capture();
    std::string url = start_shared_session(start);
    EXPECT_EQ(err.lines(),
              std::vector<std::string>{
                  "[velun-signin] start: shared session \xE2\x86\x92 ticket hand-off"});
    EXPECT_EQ(url.rfind(std::string(settings::PLATFORM_ORIGIN) + "/api/sso/session?ticket=", 0),
              0u);
    auto after = stored_record();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->refresh_token.view(), NEW_TOKEN);
    auto tickets = platform_->requests(test::TICKET_PATH);
    // One ticket request over the whole test: the refused start stopped after its refresh, and the
    // broken rounds never reached the platform.
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].header("Authorization"), "Bearer fresh");
    // One tunnel for the refused refresh, then one for the refresh and one for the ticket of the
    // successful start: 1 + 2 = 3, counted since the last clear.
    expect_tunnel_asked(3);
}

// Uses the upper-case variable where the start-up test uses the lower-case one, so both spellings
// are covered. The job asks the platform for a ticket, then for a client session, and stores the
// refresh token that comes with the session.
TEST_F(SigninProxy, MintJobTellsAFailedTunnelFromARefusal) {
    ::setenv("HTTPS_PROXY", proxy_.url().c_str(), 1);
    platform_->set_reply(test::TICKET_PATH, json_reply(200, R"({"ticket":")" + TICKET + "\"}"));
    platform_->set_reply(test::CLIENT_SESSION_PATH,
                         json_reply(200, R"({"user":{"id":"user-9"},"token":"t","refreshToken":")" +
                                             NEW_TOKEN + "\"}"));
    for (const Broken& b : BROKEN) {
        SCOPED_TRACE(b.name);
        proxy_.clear_requests();
        proxy_.set_answer(b.answer);
        auto err = capture();
        EXPECT_EQ(describe(run_signin_mint_job(state_, "access")), "error unavailable");
        EXPECT_EQ(err.lines(), std::vector<std::string>{"[velun-signin] mint: unavailable"});
        expect_tunnel_asked(1);
        EXPECT_TRUE(platform_->requests().empty());
    }

    // Through the tunnel, a platform that never answers is no reply after the 8 s time-out.
    proxy_.clear_requests();
    proxy_.set_answer(tunnel());
    Reply silent = json_reply(200, "{}");
    // The tunnel stands and the request can arrive, but no response head comes back, so only the
    // client's own time-out can end the wait.
    silent.stall = Reply::Stall::Head;
    platform_->set_reply(test::TICKET_PATH, silent);
    {
        auto err = capture();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(describe(run_signin_mint_job(state_, "access")), "error unavailable");
        const auto took = std::chrono::steady_clock::now() - start;
        // At least 8 s shows that the time-out ended the call, not a quick connection error; at
        // most 12 s leaves room for a slow machine but not for a second 8 s wait, which would make
        // 16.
        EXPECT_GE(took, std::chrono::seconds(8));
        EXPECT_LE(took, std::chrono::seconds(12));
        EXPECT_EQ(err.lines(), std::vector<std::string>{"[velun-signin] mint: unavailable"});
    }

    proxy_.clear_requests();
    platform_->set_reply(test::TICKET_PATH, json_reply(200, R"({"ticket":")" + TICKET + "\"}"));
    auto err = capture();
    EXPECT_EQ(describe(run_signin_mint_job(state_, "access")), "true");
    EXPECT_EQ(err.lines(), std::vector<std::string>{"[velun-signin] mint: shared record written"});
    auto record = stored_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->refresh_token.view(), NEW_TOKEN);
    // Two tunnels, one for the ticket and one for the client session; the timed-out attempt was
    // cleared from the list before this run.
    expect_tunnel_asked(2);
    EXPECT_FALSE(fs::exists(state_ / "device.lock"));
}

}  // namespace
}  // namespace velun
