// The platform API over libcurl against the local HTTPS double (test CA), and the start-up
// sign-in and sign-out everywhere with the double and the real Secret Service.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "signin_context.hpp"
#include "signin_net.hpp"
#include "signin_record.hpp"
#include "signin_session.hpp"
#include "signin_signout.hpp"
#include "signin_state.hpp"
#include "signin_url.hpp"
#include "signin_vault.hpp"
#include "support/files.hpp"
#include "support/platform_double.hpp"
#include "support/test_ca.hpp"
#include "velun/settings.hpp"

namespace velun {
namespace {

namespace fs = std::filesystem;
using test::PlatformDouble;
using test::Reply;

const std::string OLD_TOKEN = "old-refresh-token-0123456789";
const std::string NEW_TOKEN = "new-refresh-token-abcdefghij";
// Holds "+", "/" and "=", which must be encoded before they can go into the hand-off URL's query.
const std::string TICKET = "ticket+with/odd=chars-0123456789";

std::string origin_host() {
    std::string host(settings::PLATFORM_ORIGIN.substr(std::string_view("https://").size()));
    return host.substr(0, host.find_first_of(":/"));
}

// Binds to port 0 so that the system picks a free port, reads its number back and closes the
// socket without listening. A connection to that port is then expected to be refused.
int closed_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

// Sends connections for the platform's host at port 443 to a local port, and names the CA file to
// trust. The code under test keeps using its normal URLs.
void route_to(const fs::path& ca, int port) {
    set_http_test_route(ca.string(), origin_host() + ":443:127.0.0.1:" + std::to_string(port));
}

Reply json(int status, std::string body) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// The body has the fields that the refresh and ticket calls look for, so a failure with this reply
// comes from the stall or the status and not from a missing field.
Reply stalled(Reply::Stall how, int status = 200) {
    Reply r = json(status, R"({"token":"a","refreshToken":"b","ticket":"0123456789abcdef"})");
    r.stall = how;
    return r;
}

// The directory and the CA are made once for the suite. The server, the HTTP client, the state
// directory and an empty vault slot are set up anew for each test, so no test sees another's
// record, lock or stamp.
class SigninNet : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir(fs::temp_directory_path() / "signin-net-XXXXXX");
        ca_ = new test::TestCa(test::make_test_ca(dir_->path() / "ca", {origin_host()}));
    }
    static void TearDownTestSuite() {
        delete ca_;
        delete dir_;
    }

    void SetUp() override {
        platform_ = std::make_unique<PlatformDouble>(*ca_);
        // The server has to be started first, because the route needs the port that start()
        // answers.
        route_to(ca_->ca_bundle, platform_->start());
        http_ = signin_http_client();
        std::string tmpl = (dir_->path() / "state-XXXXXX").string();
        // mkdtemp writes the final name into the buffer it is given, hence the writable string;
        // state_ keeps its own copy of the path.
        state_ = mkdtemp(tmpl.data());
        // start_shared_session takes nothing but a URL, so this variable is how it is pointed at
        // the test's state directory. Calls that take a SigninContext get the directory through
        // context().
        setenv("VELUN_SIGNIN_DIR", state_.c_str(), 1);
        (void)vault_forget(default_vault_slot());
    }
    // The vault is the real Secret Service, so the record is removed again here and does not
    // outlive the test.
    void TearDown() override {
        platform_->stop();
        (void)vault_forget(default_vault_slot());
        unsetenv("VELUN_SIGNIN_DIR");
    }

    // The wait is for the device lock; the default is the normal one, and the test with a held
    // lock passes a shorter one.
    SigninContext context(std::chrono::nanoseconds wait = SIGNIN_LOCK_WAIT) const {
        return SigninContext{default_vault_slot(), state_, wait, http_};
    }
    // A failed ASSERT returns from this helper and not from the calling test, which then goes on
    // with the failure recorded. Later checks expect the user id set here.
    void store_record(const std::string& token) {
        auto rec = shared_record_new("user-9", token);
        ASSERT_TRUE(rec);
        ASSERT_TRUE(vault_store(default_vault_slot(), shared_record_to_json(*rec)));
    }
    // Answers nothing both when there is no record and when the read fails, but a failed read also
    // marks the test as failed, so the two are not confused.
    std::optional<SharedRecord> stored() const {
        auto r = read_shared_record(context());
        EXPECT_TRUE(r);
        return r ? *r : std::nullopt;
    }
    // Runs the start-up sign-in and answers the URL it chose and its diagnostic output.
    std::pair<std::string, std::string> start_up(const std::string& start_url) {
        // The capture must start before the call and be collected after it; googletest allows one
        // capture of stderr at a time.
        testing::internal::CaptureStderr();
        std::string url = start_shared_session(start_url);
        return {url, testing::internal::GetCapturedStderr()};
    }

    static test::TempDir* dir_;
    static test::TestCa* ca_;
    std::unique_ptr<PlatformDouble> platform_;
    HttpClientHandle http_;
    fs::path state_;
};
test::TempDir* SigninNet::dir_ = nullptr;
test::TestCa* SigninNet::ca_ = nullptr;

using Outcome = std::optional<NetErrorKind>;  // none: success

TEST_F(SigninNet, RefreshReplies) {
    using ms = std::chrono::milliseconds;
    // An empty expected kind stands for success, in which case both tokens are compared as well.
    struct Case {
        Reply reply;
        Outcome expected;
        std::string token = {}, refresh = {};
        // The defaults make an ordinary reply, and a refusal with a stalled body, finish within 4
        // s. The two rows that must run into a time-out replace them with 8 to 12 s.
        ms at_least = ms(0), at_most = ms(4000);  // how long the call took
    } cases[] = {
        {json(200, R"({"token":"acc","refreshToken":"ref","other":[1]})"), {}, "acc", "ref"},
        {json(201, R"({"token":"","refreshToken":""})"), {}, "", ""},
        {json(401, R"({"token":"a","refreshToken":"b"})"), NetErrorKind::Rejected},
        {json(403, R"({"error":"no"})"), NetErrorKind::Rejected},
        {json(404, R"({"token":"a","refreshToken":"b"})"), NetErrorKind::Transport},
        {json(500, "oops"), NetErrorKind::Transport},
        {json(302, ""), NetErrorKind::Transport},
        {json(200, "not json"), NetErrorKind::Malformed},
        {json(200, R"([{"token":"a","refreshToken":"b"}])"), NetErrorKind::Malformed},
        {json(200, R"({"token":"a"})"), NetErrorKind::Malformed},
        {json(200, R"({"token":1,"refreshToken":"b"})"), NetErrorKind::Malformed},
        {json(200, R"({"token":"a","refreshToken":null})"), NetErrorKind::Malformed},
        {json(200, ""), NetErrorKind::Malformed},
        {json(200, "\xEF\xBB\xBF{\"token\":\"a\",\"refreshToken\":\"b\"}"),
         NetErrorKind::Malformed},
        {json(200, std::string(400000, '[') + std::string(400000, ']')), NetErrorKind::Malformed},
        {json(200, R"({"token":"a","refreshToken":")" + std::string(MAX_REPLY_BODY, 'r') + "\"}"),
         NetErrorKind::Malformed},
        {json(200,
              R"({"token":"a","refreshToken":")" + std::string(MAX_REPLY_BODY - 64, 'r') + "\"}"),
         {},
         "a",
         std::string(MAX_REPLY_BODY - 64, 'r')},
        // The body of a refusal is not waited for.
        {stalled(Reply::Stall::Body, 403), NetErrorKind::Rejected},
        // The body's 8 s bound, counted from the head; the reply's 8 s time-out.
        {stalled(Reply::Stall::Body), NetErrorKind::Malformed, {}, {}, ms(8000), ms(12000)},
        {stalled(Reply::Stall::Head), NetErrorKind::Transport, {}, {}, ms(8000), ms(12000)},
    };
    for (const Case& c : cases) {
        // Drops the requests of the row before, so the count of one below belongs to this row
        // alone.
        platform_->clear_requests();
        platform_->set_reply(test::REFRESH_PATH, c.reply);
        const auto start = std::chrono::steady_clock::now();
        auto got = refresh_session(*http_, "rt/value+=");
        const auto took = std::chrono::steady_clock::now() - start;
        SCOPED_TRACE(c.reply.status);
        // Some bodies are hundreds of thousands of characters long, so the failure message gets
        // just the first 80.
        SCOPED_TRACE(c.reply.body.substr(0, 80));
        // Stops here on a mismatch, since the branches below read either the value or the error,
        // and the wrong one may not be there.
        ASSERT_EQ(got.ok(), !c.expected);
        if (got) {
            EXPECT_EQ(got->token.view(), c.token);
            EXPECT_EQ(got->refresh_token.view(), c.refresh);
        } else {
            EXPECT_EQ(got.error(), *c.expected);
        }
        EXPECT_GE(took, c.at_least);
        EXPECT_LE(took, c.at_most);
        auto sent = platform_->requests(test::REFRESH_PATH);
        // One request and no more, also after a failure or a time-out: the call must not retry by
        // itself.
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].method, "POST");
        EXPECT_EQ(sent[0].body, R"({"refreshToken":"rt/value+="})");
        EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
        EXPECT_EQ(sent[0].header("User-Agent"), "VelunDesktop-Signin/0.1.0");
        // The refresh token travels in the body; this call has no access token to send.
        EXPECT_FALSE(sent[0].has_header("Authorization"));
    }
}

TEST_F(SigninNet, TicketReplies) {
    // The ticket rows show the limit: 16 characters pass and 15 are malformed. The last four rows
    // put control characters into the access token, which goes into a header. The literal with the
    // NUL is split because "\01" would be read as a single escape, and its length of 5 is given
    // because a plain C string would end at the NUL.
    struct Case {
        std::string access;
        Reply reply;
        Outcome expected;
        // Whether the request may reach the server at all. A token with a control character must
        // be refused before anything is sent, though the reply waiting there would be a good one.
        bool sent;
    } cases[] = {
        {"acc-1", json(200, R"({"ticket":"0123456789abcdef"})"), {}, true},
        {"acc-1", json(200, R"({"ticket":"0123456789abcde"})"), NetErrorKind::Malformed, true},
        {"acc-1", json(200, R"({"ticket":16})"), NetErrorKind::Malformed, true},
        {"acc-1", json(401, R"({"ticket":"0123456789abcdef"})"), NetErrorKind::Rejected, true},
        {"acc-1", json(500, R"({"ticket":"0123456789abcdef"})"), NetErrorKind::Transport, true},
        {"acc\n1", json(200, R"({"ticket":"0123456789abcdef"})"), NetErrorKind::Transport, false},
        {"acc\r1", json(200, R"({"ticket":"0123456789abcdef"})"), NetErrorKind::Transport, false},
        {std::string("acc\0"
                     "1",
                     5),
         json(200, R"({"ticket":"0123456789abcdef"})"), NetErrorKind::Transport, false},
        {"acc\x7f", json(200, R"({"ticket":"0123456789abcdef"})"), NetErrorKind::Transport, false},
    };
    for (const Case& c : cases) {
        platform_->clear_requests();
        platform_->set_reply(test::TICKET_PATH, c.reply);
        auto got = request_ticket(*http_, c.access);
        SCOPED_TRACE(c.reply.body);
        ASSERT_EQ(got.ok(), !c.expected);
        if (got) {
            EXPECT_EQ(got->view(), "0123456789abcdef");
        } else {
            EXPECT_EQ(got.error(), *c.expected);
        }
        auto sent = platform_->requests(test::TICKET_PATH);
        // This separates a refusal on this side from a failed exchange, as both are reported as
        // Transport.
        ASSERT_EQ(sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(sent[0].body, R"({"panel":"ketra-desktop"})");
            EXPECT_EQ(sent[0].header("Authorization"), "Bearer " + c.access);
        }
    }
}

TEST_F(SigninNet, ClientSessionReplies) {
    // The malformed rows each spoil one thing: an empty, numeric or missing user id, or a missing
    // token. In the last row the status decides, although its body is complete.
    struct Case {
        Reply reply;
        Outcome expected;
    } cases[] = {
        {json(200, R"({"user":{"id":"u-1","name":"x"},"token":"t","refreshToken":"r"})"), {}},
        {json(200, R"({"user":{"id":""},"token":"t","refreshToken":"r"})"),
         NetErrorKind::Malformed},
        {json(200, R"({"user":{"id":7},"token":"t","refreshToken":"r"})"), NetErrorKind::Malformed},
        {json(200, R"({"user":"u-1","token":"t","refreshToken":"r"})"), NetErrorKind::Malformed},
        {json(200, R"({"token":"t","refreshToken":"r"})"), NetErrorKind::Malformed},
        {json(200, R"({"user":{"id":"u-1"},"refreshToken":"r"})"), NetErrorKind::Malformed},
        {json(200, R"({"user":{"id":"u-1"},"token":"t"})"), NetErrorKind::Malformed},
        {json(403, R"({"user":{"id":"u-1"},"token":"t","refreshToken":"r"})"),
         NetErrorKind::Rejected},
    };
    for (const Case& c : cases) {
        platform_->clear_requests();
        platform_->set_reply(test::CLIENT_SESSION_PATH, c.reply);
        auto got = redeem_client_session(*http_, "tick\"et\\");
        SCOPED_TRACE(c.reply.body);
        ASSERT_EQ(got.ok(), !c.expected);
        if (got) {
            EXPECT_EQ(got->user_id, "u-1");
            EXPECT_EQ(got->token.view(), "t");
            EXPECT_EQ(got->refresh_token.view(), "r");
        } else {
            EXPECT_EQ(got.error(), *c.expected);
        }
        auto sent = platform_->requests(test::CLIENT_SESSION_PATH);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].body, R"({"ticket":"tick\"et\\"})");
    }
}

TEST_F(SigninNet, NoServerIsTransport) {
    // SetUp has already made the client and started the server, so this relies on the new route
    // applying to a client that exists.
    route_to(ca_->ca_bundle, closed_port());
    auto got = refresh_session(*http_, "x");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), NetErrorKind::Transport);
}

TEST_F(SigninNet, UntrustedCertificateIsTransport) {
    // The route still leads to the running server, but no test CA is named, so the connection must
    // fail on the certificate.
    set_http_test_route("", origin_host() + ":443:127.0.0.1:" + std::to_string(platform_->port()));
    // A good reply is waiting, so a client that accepted the certificate would succeed and fail
    // the test.
    platform_->set_reply(test::REFRESH_PATH, json(200, R"({"token":"a","refreshToken":"b"})"));
    auto got = refresh_session(*http_, "x");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), NetErrorKind::Transport);
    // The refresh token must not have left the client: the handshake fails before a request is
    // sent.
    EXPECT_TRUE(platform_->requests().empty());
}

TEST_F(SigninNet, StartUpSignIn) {
    const std::string start(settings::PANEL_START_URL);
    const std::string ok_refresh =
        R"({"token":"fresh-access","refreshToken":")" + NEW_TOKEN + R"("})";
    const std::string ok_ticket = R"({"ticket":")" + TICKET + R"("})";
    // Unchanged means the old record, stamp included; Rewritten means the same user with the new
    // refresh token. Deleted and Absent are checked alike and differ in whether there was a record
    // before.
    enum class After { Unchanged, Rewritten, Deleted, Absent };
    struct Case {
        const char* name;
        bool stored;
        Reply refresh, ticket;
        // The reason that the log line gives for falling back to the panel's own sign-in. A
        // refusal at either step deletes the record, while other failures keep one. When the
        // ticket fails after a good refresh, the record must already hold the new token.
        std::string word;  // "" for the hand-off
        After record;
    } cases[] = {
        {"nothing stored", false, json(200, ok_refresh), json(200, ok_ticket), "no-record",
         After::Absent},
        {"refresh refused", true, json(401, "{}"), json(200, ok_ticket), "refused", After::Deleted},
        {"refresh 403", true, json(403, "{}"), json(200, ok_ticket), "refused", After::Deleted},
        {"refresh fails", true, json(500, "{}"), json(200, ok_ticket), "offline", After::Unchanged},
        {"refresh malformed", true, json(200, R"({"token":"a"})"), json(200, ok_ticket), "offline",
         After::Unchanged},
        {"refreshed token too short", true,
         json(200, R"({"token":"a","refreshToken":"0123456789"})"), json(200, ok_ticket),
         "no-vault", After::Unchanged},
        {"ticket fails", true, json(200, ok_refresh), json(500, "{}"), "offline", After::Rewritten},
        {"ticket short", true, json(200, ok_refresh), json(200, R"({"ticket":"short"})"), "offline",
         After::Rewritten},
        {"ticket refused", true, json(200, ok_refresh), json(403, "{}"), "refused", After::Deleted},
        {"hand-off", true, json(200, ok_refresh), json(200, ok_ticket), "", After::Rewritten},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)vault_forget(default_vault_slot());
        // Rows share one vault slot, which was emptied just above, so what is stored depends on
        // this row alone.
        if (c.stored) store_record(OLD_TOKEN);
        auto before = stored();
        platform_->clear_requests();
        platform_->set_reply(test::REFRESH_PATH, c.refresh);
        platform_->set_reply(test::TICKET_PATH, c.ticket);
        // The temporary stream is closed at the end of the statement, so the stamp is on disk
        // before the start-up reads it.
        std::ofstream(state_ / "signed-out-at") << "1234\n";
        // Set back to 0 so that the 1234 checked below must come from this run and not from the
        // row before.
        LAST_SEEN_SIGNOUT.store(0);

        auto [url, log] = start_up(start);

        EXPECT_EQ(LAST_SEEN_SIGNOUT.load(), 1234);
        // The lock must be released on each of these paths, or the next start would find it held.
        EXPECT_FALSE(fs::exists(state_ / "device.lock"));
        if (c.word.empty()) {
            // The ticket's "+", "/" and "=" become %2B, %2F and %3D. The next parameter is written
            // out already encoded, so a change in the panel's start URL or version shows here.
            EXPECT_EQ(url, std::string(settings::PLATFORM_ORIGIN) +
                               "/api/sso/session?ticket=" + encode_component(TICKET) +
                               "&next=%2Fapp%2Fcare-board%3Fstandalone%3D1%26sv%3D1.0.0.13");
            EXPECT_EQ(log, "[velun-signin] start: shared session \xE2\x86\x92 ticket hand-off\n");
        } else {
            EXPECT_EQ(url, start);
            // In each fallback the start URL comes back untouched, and the reason stands in the
            // log alone.
            EXPECT_EQ(log, "[velun-signin] start: own sign-in (" + c.word + ")\n");
        }

        auto after = stored();
        switch (c.record) {
            case After::Absent:
            case After::Deleted:
                EXPECT_FALSE(after);
                break;
            case After::Unchanged:
                // Compares whole records, so a write that changed nothing but the stamp would show
                // too.
                EXPECT_EQ(after, before);
                break;
            case After::Rewritten:
                // Ends the test if the record is gone, as the lines below look inside it.
                ASSERT_TRUE(after);
                EXPECT_EQ(after->user_id, "user-9");
                EXPECT_EQ(after->refresh_token.view(), NEW_TOKEN);
                EXPECT_GE(after->updated_at, before->updated_at);
                break;
        }

        auto refreshes = platform_->requests(test::REFRESH_PATH);
        // Without a record there is no token to send, so the server must not be asked.
        ASSERT_EQ(refreshes.size(), c.stored ? 1u : 0u);
        if (c.stored) {
            EXPECT_EQ(refreshes[0].body, R"({"refreshToken":")" + OLD_TOKEN + "\"}");
        }
        auto tickets = platform_->requests(test::TICKET_PATH);
        // Rows whose refresh fails may have no ticket request. Where there is one, it must carry
        // the access token from the refresh reply.
        if (!tickets.empty()) {
            EXPECT_EQ(tickets[0].header("Authorization"), "Bearer fresh-access");
        }
    }

    // After a refusal the record is gone, so the next start finds none.
    ASSERT_TRUE(stored());
    // The last row of the table was a hand-off, so a record is still stored for this part.
    platform_->set_reply(test::REFRESH_PATH, json(401, "{}"));
    EXPECT_EQ(start_up(start).second, "[velun-signin] start: own sign-in (refused)\n");
    // The server would still answer 401, so a different word shows that the record was looked for
    // first and was gone.
    EXPECT_EQ(start_up(start).second, "[velun-signin] start: own sign-in (no-record)\n");
}

// A lock file that is merely present counts as held. The start-up must give way with "busy", hand
// back the URL it was given and send nothing.
TEST_F(SigninNet, StartUpWhileTheLockIsHeld) {
    store_record(OLD_TOKEN);
    std::ofstream(state_ / "device.lock") << "1\n";
    auto [url, log] = start_up("https://x/y");
    EXPECT_EQ(url, "https://x/y");
    EXPECT_EQ(log, "[velun-signin] start: own sign-in (busy)\n");
    EXPECT_TRUE(platform_->requests().empty());
    EXPECT_TRUE(fs::exists(state_ / "device.lock")) << "somebody else's lock stays";
}

TEST_F(SigninNet, SignOutEverywhere) {
    enum class Stored { Nothing, Invalid, Valid };
    struct Case {
        const char* name;
        Stored stored;
        // In milliseconds; an empty value means there is no stamp file when the sign-out begins.
        std::optional<std::int64_t> stamp_from_now;  // stored stamp relative to now
        bool reachable;
        // The answer tells whether a valid record was there, not whether the platform was reached:
        // the row without a network still expects true.
        bool expected;
    } cases[] = {
        {"nothing stored", Stored::Nothing, std::nullopt, true, false},
        {"invalid item", Stored::Invalid, std::nullopt, true, false},
        {"valid record", Stored::Valid, -5000, true, true},
        {"valid record, no network", Stored::Valid, std::nullopt, false, true},
        {"stamp in the future", Stored::Nothing, 10000, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform_->clear_requests();
        // The server answers 500 and holds back the body, so the sign-out on this device must
        // succeed whatever becomes of the platform call.
        platform_->set_reply(test::LOGOUT_PATH, stalled(Reply::Stall::Body, 500));
        route_to(ca_->ca_bundle, c.reachable ? platform_->port() : closed_port());
        // Removes the stamp that the row before has left, since a later stamp would change the one
        // expected here.
        fs::remove(state_ / "signed-out-at");
        std::int64_t old_stamp = 0;
        if (c.stamp_from_now) {
            old_stamp = now_millis() + *c.stamp_from_now;
            std::ofstream(state_ / "signed-out-at") << old_stamp << "\n";
        }
        if (c.stored == Stored::Valid) store_record(OLD_TOKEN);
        if (c.stored == Stored::Invalid) {
            // The item lacks the refresh token, so it is no valid record and there is nothing to
            // send, but it must still be deleted.
            ASSERT_TRUE(vault_store(default_vault_slot(), R"({"v":1,"user_id":"u"})"));
        }

        const std::int64_t before = now_millis();
        auto got = sign_out_everywhere(context());
        ASSERT_TRUE(got) << got.error().display();
        EXPECT_EQ(*got, c.expected);

        // Looks at the vault item itself, so that an item which is still there but does not parse
        // is not taken for a deleted one.
        auto entry = open_vault_entry(default_vault_slot());
        ASSERT_TRUE(entry);
        auto secret = entry->get_secret();
        ASSERT_TRUE(secret);
        EXPECT_FALSE(*secret) << "the item is deleted";
        EXPECT_FALSE(fs::exists(state_ / "device.lock"));

        std::int64_t stamp = read_signed_out_at(state_);
        // The stamp must move forward even when the stored one is ahead of the clock: 10 s in the
        // future gives that value plus 1. Otherwise it is the current time, hence not below the
        // time taken before the call.
        if (c.stamp_from_now && *c.stamp_from_now > 0) {
            EXPECT_EQ(stamp, old_stamp + 1);
        } else {
            EXPECT_GE(stamp, before);
        }
        EXPECT_EQ(test::read_file(state_ / "signed-out-at"), std::to_string(stamp) + "\n");

        auto sent = platform_->requests(test::LOGOUT_PATH);
        // A request is expected just where there was a token to send and a server to receive it.
        if (c.stored == Stored::Valid && c.reachable) {
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].body, R"({"everywhere":true,"refreshToken":")" + OLD_TOKEN + "\"}");
        } else {
            EXPECT_TRUE(sent.empty());
        }
    }

    // A second sign-out in the same instant still moves the stamp on.
    std::ofstream(state_ / "signed-out-at") << now_millis() + 60000 << "\n";
    // This stamp lies a minute ahead, so the clock does not catch up during the test. Two
    // sign-outs must then add 1 each, which gives first + 2.
    std::int64_t first = read_signed_out_at(state_);
    ASSERT_TRUE(sign_out_everywhere(context()));
    ASSERT_TRUE(sign_out_everywhere(context()));
    EXPECT_EQ(read_signed_out_at(state_), first + 2);
}

// The lock comes before all else: without it the record, the stamp of 77 and the platform must be
// left alone.
TEST_F(SigninNet, SignOutWhileTheLockIsHeld) {
    store_record(OLD_TOKEN);
    std::ofstream(state_ / "device.lock") << "1\n";
    std::ofstream(state_ / "signed-out-at") << "77\n";
    // A wait of 100 ms keeps the test short, as the lock file made above is not going to be
    // released.
    auto got = sign_out_everywhere(context(std::chrono::milliseconds(100)));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().display(), "busy");
    EXPECT_TRUE(stored());
    EXPECT_EQ(read_signed_out_at(state_), 77);
    EXPECT_TRUE(platform_->requests().empty());
}

}  // namespace
}  // namespace velun
