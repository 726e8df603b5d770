// The two one-shot switches of the real shell binary, run from a clean environment against
// the private Secret Service of the test session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "signin_context.hpp"
#include "signin_state.hpp"
#include "signin_vault.hpp"
#include "support/files.hpp"
#include "support/shell_process.hpp"
#include "support/signin_jobs.hpp"

namespace velun {
namespace {

namespace fs = std::filesystem;
using test::run_program;
using test::RunResult;

const std::string exe = VELUN_SHELL_EXE;

class SigninCmdOneshot : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(vault_forget(default_vault_slot())); }
    void TearDown() override { (void)vault_forget(default_vault_slot()); }

    // Only what a user's session would hand the shell: no WebKit variable, no display.
    std::map<std::string, std::string> session_env() const {
        return test::session_env(state_.string());
    }

    RunResult run(std::vector<std::string> args, std::map<std::string, std::string> env) {
        args.insert(args.begin(), exe);
        return run_program(args, env, /*clean_env=*/true);
    }
    RunResult run(std::vector<std::string> args) { return run(std::move(args), session_env()); }

    test::TempDir root_{fs::temp_directory_path() / "signincmd-oneshot-XXXXXX"};
    fs::path state_ = root_.path() / "state";
};

TEST_F(SigninCmdOneshot, StateReportsTheStoredRecord) {
    auto out = run({"--velun-signin-state"});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, "shared sign-in: signed out\n");
    EXPECT_EQ(out.err, "");

    test::store_valid_record();
    // The switch is not asked, and a URL before the switch does not matter.
    auto env = session_env();
    env["VELUN_SHARED_SIGNIN"] = "0";
    out = run({"https://care.velun.test/app", "--velun-signin-state"}, env);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, "shared sign-in: signed in\n");
    EXPECT_EQ(out.err, "");
    // Reading takes no lock and leaves no trace in the state directory.
    EXPECT_FALSE(fs::exists(state_));
}

TEST_F(SigninCmdOneshot, StateWinsOverSignoutInEitherOrder) {
    test::store_valid_record();
    for (auto args : {std::vector<std::string>{"--velun-signout", "--velun-signin-state"},
                      std::vector<std::string>{"--velun-signin-state", "--velun-signout"}}) {
        auto out = run(args);
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.out, "shared sign-in: signed in\n");
        EXPECT_TRUE(test::stored_record().has_value());
        EXPECT_FALSE(fs::exists(state_ / "signed-out-at"));
    }
}

TEST_F(SigninCmdOneshot, SignoutRemovesTheRecordAndAdvancesTheStamp) {
    test::store_valid_record();
    auto out = run({"--velun-signout"});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, "shared sign-in: signed out (record removed)\n");
    EXPECT_EQ(out.err, "");
    EXPECT_FALSE(test::stored_record().has_value());
    const std::int64_t first = read_signed_out_at(state_);
    EXPECT_GT(first, 0);
    EXPECT_FALSE(fs::exists(state_ / "device.lock"));

    out = run({"--velun-signout"});
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, "shared sign-in: signed out (no record)\n");
    EXPECT_GT(read_signed_out_at(state_), first);
}

TEST_F(SigninCmdOneshot, SignoutFailsOnStderrWithStatusTwo) {
    test::store_valid_record();

    // Another process holds the device lock for the whole wait.
    auto lock = acquire_device_lock(state_, SIGNIN_LOCK_WAIT);
    ASSERT_TRUE(lock);
    auto out = run({"--velun-signout"});
    release_device_lock(*lock);
    EXPECT_EQ(out.status, 2);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "shared sign-in: sign-out failed (busy)\n");
    EXPECT_TRUE(test::stored_record().has_value());
    EXPECT_FALSE(fs::exists(state_ / "signed-out-at"));

    // No session bus at all: the credential store cannot be reached.
    auto env = session_env();
    env.erase("DBUS_SESSION_BUS_ADDRESS");
    env["XDG_RUNTIME_DIR"] = (root_.path() / "no-bus").string();
    fs::create_directories(root_.path() / "no-bus");
    out = run({"--velun-signout"}, env);
    EXPECT_EQ(out.status, 2);
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err, "shared sign-in: sign-out failed (no-vault)\n");
    EXPECT_TRUE(test::stored_record().has_value());
    EXPECT_FALSE(fs::exists(state_ / "signed-out-at"));
    EXPECT_FALSE(fs::exists(state_ / "device.lock"));

    // The state query treats the same failure as signed out.
    out = run({"--velun-signin-state"}, env);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out, "shared sign-in: signed out\n");
}

}  // namespace
}  // namespace velun
