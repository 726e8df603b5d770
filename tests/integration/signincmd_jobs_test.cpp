// The sign-in jobs and the forget operation against the private Secret Service of the test
// session, with the state directory in a throwaway folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "framework/runtime.hpp"
#include "signin/commands.hpp"
#include "signin/jobs.hpp"
#include "signin_context.hpp"
#include "signin_net.hpp"
#include "signin_record.hpp"
#include "signin_state.hpp"
#include "signin_vault.hpp"
#include "support/files.hpp"
#include "support/run_task.hpp"
#include "support/signin_jobs.hpp"
#include "support/stderr_capture.hpp"

namespace velun {
namespace {

namespace fs = std::filesystem;
using test::describe;
using test::run_task;
using test::StderrCapture;
using test::stored_record;

// Every test starts with an empty vault slot and a state directory that does not exist yet; what
// appears in that directory later is how the tests see a lock taken or a stamp written.
class SigninCmdJobs : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("VELUN_SIGNIN_DIR", state_.c_str(), 1);
        ::unsetenv("VELUN_SHARED_SIGNIN");
        // Nothing listens there: a sign-out request fails at once instead of waiting.
        set_http_test_route("", "care.velun.test:443:127.0.0.1:1");
        ASSERT_TRUE(vault_forget(default_vault_slot()));
    }
    void TearDown() override {
        (void)vault_forget(default_vault_slot());
        ::unsetenv("VELUN_SIGNIN_DIR");
        ::unsetenv("VELUN_SHARED_SIGNIN");
    }

    StderrCapture capture() const { return StderrCapture(root_.path() / "stderr.txt"); }

    static SharedRecord store_record() {
        auto record = shared_record_new("user-7", "refresh-token-0123456789");
        EXPECT_TRUE(record);
        EXPECT_TRUE(vault_store(default_vault_slot(), shared_record_to_json(*record)));
        return *record;
    }

    test::TempDir root_{fs::temp_directory_path() / "signincmd-jobs-XXXXXX"};
    fs::path state_ = root_.path() / "state";
};

TEST_F(SigninCmdJobs, BlankInputTakesNoLock) {
    struct Case {
        bool mint;
        std::string input;
        const char* line;
    };
    // Blank covers Unicode spaces as well as ASCII ones: U+3000, U+00A0 and U+2028 count as empty
    // input too. Mint and adopt differ only in the error word.
    const Case cases[] = {
        {true, "", "[velun-signin] mint: bad-token"},
        {true, " \t\r\n ", "[velun-signin] mint: bad-token"},
        {true, "\u3000\u00a0", "[velun-signin] mint: bad-token"},
        {false, "", "[velun-signin] adopt: bad-ticket"},
        {false, "  \u2028", "[velun-signin] adopt: bad-ticket"},
    };
    for (const Case& c : cases) {
        auto err = capture();
        JobResult r =
            c.mint ? run_signin_mint_job(state_, c.input) : run_signin_adopt_job(state_, c.input);
        auto lines = err.lines();
        EXPECT_EQ(describe(r), std::string("error ") + (c.mint ? "bad-token" : "bad-ticket"));
        EXPECT_EQ(lines, std::vector<std::string>{c.line});
        // Taking the lock would create the state directory, so its absence shows that the input
        // was judged first.
        EXPECT_FALSE(fs::exists(state_)) << "the lock was taken for " << c.line;
    }
}

TEST_F(SigninCmdJobs, LockHeldElsewhereMakesEveryJobBusy) {
    store_record();
    auto before = stored_record();
    // Held by this very process: the jobs must still find it busy, so the lock is not shared among
    // threads of one process.
    auto lock = acquire_device_lock(state_, SIGNIN_LOCK_WAIT);
    ASSERT_TRUE(lock);
    // Declared before the futures, so it is destroyed after them, and read only after the three
    // get() calls, when every job has written its line.
    auto err = capture();
    // Side by side, as overlapping calls would run them: each line must come out whole.
    auto mint = std::async(std::launch::async, [&] { return run_signin_mint_job(state_, "tok"); });
    auto adopt =
        std::async(std::launch::async, [&] { return run_signin_adopt_job(state_, "ticket"); });
    auto forget = std::async(std::launch::async, [&] { return run_signin_forget_job(state_); });
    EXPECT_EQ(describe(mint.get()), "error busy");
    EXPECT_EQ(describe(adopt.get()), "error busy");
    EXPECT_EQ(describe(forget.get()), "error busy");
    auto lines = err.lines();
    // The threads finish in no fixed order, so the lines are sorted before the comparison.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"[velun-signin] adopt: busy", "[velun-signin] forget: busy",
                                        "[velun-signin] mint: busy"}));
    // A job that found the lock busy must not remove the holder's file on its way out.
    EXPECT_TRUE(fs::exists(state_ / "device.lock"));
    release_device_lock(*lock);
    EXPECT_EQ(stored_record(), before);
    EXPECT_FALSE(fs::exists(state_ / "signed-out-at"));
}

TEST_F(SigninCmdJobs, ForgetTellsWhetherARecordExisted) {
    store_record();
    auto err = capture();
    EXPECT_EQ(describe(run_signin_forget_job(state_)), "true");
    EXPECT_EQ(stored_record(), std::nullopt);
    const std::int64_t first = read_signed_out_at(state_);
    EXPECT_GT(first, 0);
    EXPECT_FALSE(fs::exists(state_ / "device.lock"));

    // With nothing stored the stamp still advances, so that the other shells follow.
    EXPECT_EQ(describe(run_signin_forget_job(state_)), "false");
    // Strictly greater is required even though the two runs follow at once: with a first stamp of
    // 1000 the second must be at least 1001.
    EXPECT_GT(read_signed_out_at(state_), first);
    EXPECT_EQ(err.lines(), (std::vector<std::string>{"[velun-signin] forget: record removed",
                                                     "[velun-signin] forget: no record"}));
}

TEST_F(SigninCmdJobs, ForgetSharedSigninAnswersOffAndWorkerWithoutAJob) {
    store_record();
    {
        ::setenv("VELUN_SHARED_SIGNIN", " 0\n", 1);
        // A zero with white space around it still switches the shared sign-in off: the answer is
        // false, without a job and so without a line.
        auto err = capture();
        EXPECT_EQ(describe(run_task(forget_shared_signin())), "false");
        EXPECT_EQ(err.lines(), std::vector<std::string>{});
        ::unsetenv("VELUN_SHARED_SIGNIN");
    }
    {
        // With blocking jobs dropped, the call gets no result from its worker and must answer with
        // an error, not with false. The setting is put back at once, because the last part of the
        // test needs a job that runs.
        fw::rt::set_drop_blocking_jobs(true);
        auto err = capture();
        auto r = run_task(forget_shared_signin());
        fw::rt::set_drop_blocking_jobs(false);
        EXPECT_EQ(describe(r), "error worker");
        EXPECT_EQ(err.lines(), std::vector<std::string>{});
    }
    // Covers both cases above: neither may have touched the record or written a stamp.
    EXPECT_TRUE(stored_record());
    EXPECT_FALSE(fs::exists(state_ / "signed-out-at"));

    auto err = capture();
    // Same call and same record, now with neither obstacle, so the earlier answers came from the
    // switch and the dropped job alone.
    EXPECT_EQ(describe(run_task(forget_shared_signin())), "true");
    EXPECT_EQ(err.lines(), std::vector<std::string>{"[velun-signin] forget: record removed"});
    EXPECT_EQ(stored_record(), std::nullopt);
}

}  // namespace
}  // namespace velun
