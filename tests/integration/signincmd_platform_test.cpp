// The mint and adopt jobs against the local platform double over real HTTPS, with the
// private Secret Service of the test session.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "signin/jobs.hpp"
#include "signin_context.hpp"
#include "signin_net.hpp"
#include "signin_record.hpp"
#include "signin_state.hpp"
#include "signin_vault.hpp"
#include "support/files.hpp"
#include "support/platform_double.hpp"
#include "support/signin_jobs.hpp"
#include "support/stderr_capture.hpp"
#include "support/test_ca.hpp"

namespace velun {
namespace {

namespace fs = std::filesystem;
using test::describe;
using test::Reply;
using test::StderrCapture;
using test::stored_record;

// Long enough to be accepted: the failure table shows a 15-character ticket rejected as bad-reply,
// while this one has 23 characters.
const std::string kTicket = "ticket-0123456789abcdef";
const std::string kRefresh = "refresh-0123456789abcdef";

Reply json_reply(const nlohmann::json& body, int status = 200) {
    return {status, body.dump()};
}
Reply ticket_reply() {
    return json_reply({{"ticket", kTicket}});
}
// The tests find user.id and refreshToken again in the stored record. Leaving refreshToken out, as
// one failure case does, makes the job answer bad-reply.
Reply session_reply(const std::string& user = "user-9", const std::string& refresh = kRefresh) {
    return json_reply(
        {{"user", {{"id", user}}}, {"token", "access-new"}, {"refreshToken", refresh}});
}

// Gives each test its own certificates, a running platform double and an emptied vault slot. The
// HTTP route and the vault slot live outside the fixture object, so TearDown has to reset both, or
// the next test would inherit a dead port or a stale record.
class SigninCmdPlatform : public ::testing::Test {
  protected:
    void SetUp() override {
        ca_ = test::make_test_ca(root_.path() / "ca", {"care.velun.test"});
        platform_.emplace(ca_);
        int port = platform_->start();
        set_http_test_route(ca_.ca_bundle.string(),
                            "care.velun.test:443:127.0.0.1:" + std::to_string(port));
        // Clears a record that an aborted run may have left. If this assertion fails, GoogleTest
        // skips the test body but still calls TearDown.
        ASSERT_TRUE(vault_forget(default_vault_slot()));
    }
    void TearDown() override {
        (void)vault_forget(default_vault_slot());
        platform_.reset();
        set_http_test_route("", "");
    }

    StderrCapture capture() const { return StderrCapture(root_.path() / "stderr.txt"); }

    test::TempDir root_{fs::temp_directory_path() / "signincmd-platform-XXXXXX"};
    // Just a path: the fixture does not create the directory, so finding it after a job shows that
    // the job did.
    fs::path state_ = root_.path() / "state";
    test::TestCa ca_;
    std::optional<test::PlatformDouble> platform_;
};

TEST_F(SigninCmdPlatform, MintSendsTheTokenAsReceivedAndWritesTheRecord) {
    platform_->set_reply(test::TICKET_PATH, ticket_reply());
    platform_->set_reply(test::CLIENT_SESSION_PATH, session_reply());
    auto err = capture();
    // The two leading blanks follow the one after Bearer, so the header expected below has three
    // in a row; trimming the token on the way would fail the test.
    EXPECT_EQ(describe(run_signin_mint_job(state_, "  access-padded")), "true");
    EXPECT_EQ(err.lines(), std::vector<std::string>{"[velun-signin] mint: shared record written"});

    // Leading blanks stay part of the token (a server drops trailing ones of any header).
    auto tickets = platform_->requests(test::TICKET_PATH);
    ASSERT_EQ(tickets.size(), 1u);
    EXPECT_EQ(tickets[0].header("Authorization"), "Bearer   access-padded");
    auto sessions = platform_->requests(test::CLIENT_SESSION_PATH);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sessions[0].body), nlohmann::json({{"ticket", kTicket}}));

    auto record = stored_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->user_id, "user-9");
    EXPECT_EQ(record->refresh_token, kRefresh);
    EXPECT_GT(record->updated_at, 0);
    EXPECT_TRUE(fs::exists(state_));
    EXPECT_FALSE(fs::exists(state_ / "device.lock"));
}

TEST_F(SigninCmdPlatform, AdoptRedeemsTheTicketAsReceived) {
    platform_->set_reply(test::CLIENT_SESSION_PATH, session_reply("adopted_user"));
    auto err = capture();
    // Adopt begins with a ticket already in hand, so the leading blank has to arrive in the posted
    // JSON and the ticket path must see no request.
    EXPECT_EQ(describe(run_signin_adopt_job(state_, " " + kTicket)), "true");
    EXPECT_EQ(err.lines(), std::vector<std::string>{"[velun-signin] adopt: shared record written"});
    EXPECT_TRUE(platform_->requests(test::TICKET_PATH).empty());
    auto sessions = platform_->requests(test::CLIENT_SESSION_PATH);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(sessions[0].body), nlohmann::json({{"ticket", " " + kTicket}}));
    auto record = stored_record();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->user_id, "adopted_user");
    EXPECT_FALSE(fs::exists(state_ / "device.lock"));
}

TEST_F(SigninCmdPlatform, FailuresLeaveTheStoredRecordAndReleaseTheLock) {
    auto old = shared_record_new("user-old", "refresh-old-0123456789");
    ASSERT_TRUE(old);
    // One row holds the replies of both steps, the error word expected in the result and in the
    // log line, and how often the ticket gets redeemed. Zero means that the job stopped at the
    // ticket step.
    struct Case {
        const char* name;
        bool mint;
        Reply ticket;
        Reply session;
        const char* word;
        std::size_t redemptions;
    };
    // Neither a 65-character user id nor a refresh token with a blank may be stored: both rows
    // expect no-vault, after the ticket has already been redeemed once.
    const std::string long_user(65, 'u');
    const Case cases[] = {
        {"ticket 403", true, json_reply({{"error", "no"}}, 403), session_reply(), "refused", 0},
        {"ticket 401", true, json_reply({}, 401), session_reply(), "refused", 0},
        {"ticket 500", true, json_reply({}, 500), session_reply(), "unavailable", 0},
        {"ticket not json", true, {200, "ticket?"}, session_reply(), "bad-reply", 0},
        {"ticket too short", true, json_reply({{"ticket", "fifteen-bytes.."}}), session_reply(),
         "bad-reply", 0},
        {"redeem 500", true, ticket_reply(), json_reply({}, 500), "unavailable", 1},
        {"redeem 403", true, ticket_reply(), json_reply({}, 403), "refused", 1},
        {"no refreshToken", true, ticket_reply(),
         json_reply({{"user", {{"id", "u"}}}, {"token", "t"}}), "bad-reply", 1},
        {"user id too long", true, ticket_reply(), session_reply(long_user), "no-vault", 1},
        {"token with a blank", true, ticket_reply(), session_reply("u", "refresh 0123456789abc"),
         "no-vault", 1},
        {"adopt 403", false, ticket_reply(), json_reply({}, 403), "refused", 1},
        {"adopt array reply", false, ticket_reply(), json_reply(nlohmann::json::array()),
         "bad-reply", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stores the old record afresh for each row, so that damage done by one case cannot decide
        // the outcome of a later one.
        ASSERT_TRUE(vault_store(default_vault_slot(), shared_record_to_json(*old)));
        // Starts the count from zero, as the redemptions column is per row.
        platform_->clear_requests();
        platform_->set_reply(test::TICKET_PATH, c.ticket);
        platform_->set_reply(test::CLIENT_SESSION_PATH, c.session);
        auto err = capture();
        JobResult r =
            c.mint ? run_signin_mint_job(state_, "access") : run_signin_adopt_job(state_, kTicket);
        EXPECT_EQ(describe(r), std::string("error ") + c.word);
        EXPECT_EQ(err.lines(), std::vector<std::string>{std::string("[velun-signin] ") +
                                                        (c.mint ? "mint: " : "adopt: ") + c.word});
        EXPECT_EQ(platform_->requests(test::CLIENT_SESSION_PATH).size(), c.redemptions);
        EXPECT_EQ(stored_record(), old);
        EXPECT_FALSE(fs::exists(state_ / "device.lock"));
    }
}

// Run in a fresh process of its own, so that no connection to the session bus exists yet.
TEST(SigninCmdPlatformNoBus, AnUnreachableStoreIsNoVaultAndFreesTheLock) {
    // The threadsafe style starts the test binary anew for the child instead of running the block
    // in a bare fork, which gives the fresh process this test needs.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::string tmpl = (fs::temp_directory_path() / "signincmd-nobus-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    const fs::path root = tmpl;
    // The child exits with 0 only if the job failed with no-vault, the state directory exists and
    // no lock file is left; the parent also matches the log line in the child's stderr. _Exit runs
    // no destructors and need not flush buffers, hence the fflush before it.
    EXPECT_EXIT(
        {
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            ::setenv("XDG_RUNTIME_DIR", (root / "no-bus").c_str(), 1);
            auto ca = test::make_test_ca(root / "ca", {"care.velun.test"});
            test::PlatformDouble platform(ca);
            int port = platform.start();
            set_http_test_route(ca.ca_bundle.string(),
                                "care.velun.test:443:127.0.0.1:" + std::to_string(port));
            platform.set_reply(test::TICKET_PATH, ticket_reply());
            platform.set_reply(test::CLIENT_SESSION_PATH, session_reply());
            JobResult r = run_signin_mint_job(root / "state", "access");
            bool freed = fs::exists(root / "state") && !fs::exists(root / "state" / "device.lock");
            std::fflush(stderr);
            std::_Exit(!r && r.error() == "no-vault" && freed ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "\\[velun-signin\\] mint: no-vault");
    fs::remove_all(root);
}

}  // namespace
}  // namespace velun
