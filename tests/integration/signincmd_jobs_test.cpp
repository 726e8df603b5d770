// The sign-in jobs and the forget operation against the private Secret Service of the test
// session, with the state directory in a throwaway folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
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

namespace velun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects what the process writes on its standard error while it lives.
class StderrCapture {
  public:
    explicit StderrCapture(fs::path file) : file_(std::move(file)) {
        std::fflush(stderr);
        int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { stop(); }
    std::vector<std::string> lines() {
        stop();
        std::ifstream in(file_);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

  private:
    void stop() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    fs::path file_;
    int saved_ = -1;
};

template <class T>
T run_task(fw::rt::Task<T> task) {
    std::promise<T> done;
    auto answer = done.get_future();
    fw::rt::spawn([](fw::rt::Task<T> t, std::promise<T> p) -> fw::rt::Task<void> {
        p.set_value(co_await std::move(t));
    }(std::move(task), std::move(done)));
    if (answer.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "task never finished";
        std::abort();
    }
    return answer.get();
}

std::string describe(const JobResult& r) {
    return r ? (*r ? "true" : "false") : "error " + r.error();
}

class SigninCmdJobs : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "signincmd-jobs-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        state_ = root_ / "state";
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
        fs::remove_all(root_);
    }

    StderrCapture capture() const { return StderrCapture(root_ / "stderr.txt"); }

    static SharedRecord store_record() {
        auto record = shared_record_new("user-7", "refresh-token-0123456789");
        EXPECT_TRUE(record);
        EXPECT_TRUE(vault_store(default_vault_slot(), shared_record_to_json(*record)));
        return *record;
    }
    static std::optional<SharedRecord> stored() {
        SigninContext ctx{default_vault_slot(), {}, SIGNIN_LOCK_WAIT, nullptr};
        auto r = read_shared_record(ctx);
        EXPECT_TRUE(r);
        return r ? *r : std::nullopt;
    }

    fs::path root_, state_;
};

TEST_F(SigninCmdJobs, BlankInputTakesNoLock) {
    struct Case {
        bool mint;
        std::string input;
        const char* line;
    };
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
        EXPECT_FALSE(fs::exists(state_)) << "the lock was taken for " << c.line;
    }
}

TEST_F(SigninCmdJobs, LockHeldElsewhereMakesEveryJobBusy) {
    store_record();
    auto before = stored();
    auto lock = acquire_device_lock(state_, SIGNIN_LOCK_WAIT);
    ASSERT_TRUE(lock);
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
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines,
              (std::vector<std::string>{"[velun-signin] adopt: busy", "[velun-signin] forget: busy",
                                        "[velun-signin] mint: busy"}));
    EXPECT_TRUE(fs::exists(state_ / "device.lock"));
    release_device_lock(*lock);
    EXPECT_EQ(stored(), before);
    EXPECT_FALSE(fs::exists(state_ / "signed-out-at"));
}

TEST_F(SigninCmdJobs, ForgetTellsWhetherARecordExisted) {
    store_record();
    auto err = capture();
    EXPECT_EQ(describe(run_signin_forget_job(state_)), "true");
    EXPECT_EQ(stored(), std::nullopt);
    const std::int64_t first = read_signed_out_at(state_);
    EXPECT_GT(first, 0);
    EXPECT_FALSE(fs::exists(state_ / "device.lock"));

    // With nothing stored the stamp still advances, so that the other shells follow.
    EXPECT_EQ(describe(run_signin_forget_job(state_)), "false");
    EXPECT_GT(read_signed_out_at(state_), first);
    EXPECT_EQ(err.lines(), (std::vector<std::string>{"[velun-signin] forget: record removed",
                                                     "[velun-signin] forget: no record"}));
}

TEST_F(SigninCmdJobs, ForgetSharedSigninAnswersOffAndWorkerWithoutAJob) {
    store_record();
    {
        ::setenv("VELUN_SHARED_SIGNIN", " 0\n", 1);
        auto err = capture();
        EXPECT_EQ(describe(run_task(forget_shared_signin())), "false");
        EXPECT_EQ(err.lines(), std::vector<std::string>{});
        ::unsetenv("VELUN_SHARED_SIGNIN");
    }
    {
        fw::rt::set_drop_blocking_jobs(true);
        auto err = capture();
        auto r = run_task(forget_shared_signin());
        fw::rt::set_drop_blocking_jobs(false);
        EXPECT_EQ(describe(r), "error worker");
        EXPECT_EQ(err.lines(), std::vector<std::string>{});
    }
    EXPECT_TRUE(stored());
    EXPECT_FALSE(fs::exists(state_ / "signed-out-at"));

    auto err = capture();
    EXPECT_EQ(describe(run_task(forget_shared_signin())), "true");
    EXPECT_EQ(err.lines(), std::vector<std::string>{"[velun-signin] forget: record removed"});
    EXPECT_EQ(stored(), std::nullopt);
}

}  // namespace
}  // namespace velun
