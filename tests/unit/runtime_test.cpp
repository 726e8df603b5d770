#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "framework/runtime.hpp"
#include "support/run_task.hpp"

namespace {

using namespace std::chrono_literals;
using fw::rt::Task;
using velun::test::run_task;

// Guards against a hang only; nothing here measures speed.
constexpr auto kDeadlock = 60s;

struct DropJobs {
    DropJobs() { fw::rt::set_drop_blocking_jobs(true); }
    ~DropJobs() { fw::rt::set_drop_blocking_jobs(false); }
};

TEST(Runtime, TasksRunOnWorkersAndJobsOnTheBlockingPool) {
    struct Seen {
        std::thread::id task, job, resumed;
        int value = 0;
    };
    auto seen = run_task([]() -> Task<Seen> {
        Seen s;
        s.task = std::this_thread::get_id();
        auto r = co_await fw::rt::spawn_blocking([&s] {
            s.job = std::this_thread::get_id();
            return 42;
        });
        s.resumed = std::this_thread::get_id();
        s.value = r.ok() ? *r : -1;
        co_return s;
    }());
    EXPECT_EQ(seen.value, 42);
    EXPECT_NE(seen.task, std::this_thread::get_id());
    EXPECT_NE(seen.job, seen.task);
    EXPECT_NE(seen.job, seen.resumed);  // resumed on a worker, not on the job's thread
}

TEST(Runtime, SpawnBlockingCarriesEveryKindOfValue) {
    auto out = run_task([]() -> Task<std::string> {
        auto owned = std::make_unique<std::string>("moved");
        auto read = [p = std::move(owned)] { return *p; };
        auto text = co_await fw::rt::spawn_blocking(std::move(read));
        bool ran = false;
        auto nothing = co_await fw::rt::spawn_blocking([&ran] { ran = true; });
        auto inner = co_await fw::rt::spawn_blocking(
            []() -> fw::Result<int> { return fw::fail("refused"); });
        if (!text.ok() || !nothing.ok() || !ran || !inner.ok() || inner->ok())
            co_return "unexpected";
        co_return *text + "/" + inner->error();
    }());
    EXPECT_EQ(out, "moved/refused");
}

TEST(Runtime, JobThatNeverRanAnswersWorker) {
    std::atomic<bool> ran{false};
    std::string dropped, dropped_void;
    {
        DropJobs hook;
        std::tie(dropped, dropped_void) =
            run_task([&ran]() -> Task<std::pair<std::string, std::string>> {
                auto a = co_await fw::rt::spawn_blocking([&ran] {
                    ran = true;
                    return 1;
                });
                auto b = co_await fw::rt::spawn_blocking([&ran] { ran = true; });
                co_return std::pair{a.ok() ? "ok" : a.error(), b.ok() ? "ok" : b.error()};
            }());
    }
    EXPECT_EQ(dropped, "worker");
    EXPECT_EQ(dropped_void, "worker");
    EXPECT_FALSE(ran.load());

    // The pool is usable again once the hook is off.
    auto again = run_task([]() -> Task<int> {
        auto r = co_await fw::rt::spawn_blocking([] { return 7; });
        co_return r.value_or(-1);
    }());
    EXPECT_EQ(again, 7);
}

TEST(Runtime, AwaitingJobsDoesNotHoldWorkers) {
    // More awaiting tasks than there can be workers: if an await held its worker, not all of
    // them could start and the count below would never be reached.
    const int n = 4 * static_cast<int>(std::max(2u, std::thread::hardware_concurrency())) + 1;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();

    std::mutex mu;
    std::condition_variable cv;
    int started = 0, finished = 0, sum = 0;

    for (int i = 0; i < n; ++i) {
        fw::rt::spawn([](int i, std::shared_future<void> open, std::mutex& mu,
                         std::condition_variable& cv, int& started, int& finished,
                         int& sum) -> Task<void> {
            {
                std::lock_guard lock(mu);
                ++started;
                cv.notify_all();  // under the lock: the test may end right after
            }
            auto job = [open, i] {
                open.wait();
                return i;
            };
            auto r = co_await fw::rt::spawn_blocking(std::move(job));
            {
                std::lock_guard lock(mu);
                ++finished;
                sum += r.value_or(-1000000);
                cv.notify_all();
            }
        }(i, open, mu, cv, started, finished, sum));
    }
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, kDeadlock, [&] { return started == n; }))
            << "only " << started << " of " << n << " tasks started";
        EXPECT_EQ(finished, 0);
    }
    // A fresh task still gets a worker while every job is parked.
    EXPECT_EQ(run_task([]() -> Task<int> { co_return 5; }()), 5);

    gate.set_value();
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kDeadlock, [&] { return finished == n; }));
    EXPECT_EQ(sum, n * (n - 1) / 2);
}

}  // namespace

// An internal failure is never turned into a reply: it stops the process with a diagnostic.
TEST(RuntimeDeathTest, InternalFailuresStopTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(run_task([]() -> Task<std::string> {
                     auto job = []() -> int { throw std::runtime_error("boom"); };
                     auto r = co_await fw::rt::spawn_blocking(std::move(job));
                     co_return r.ok() ? "ok" : r.error();
                 }()),
                 "boom");
    EXPECT_DEATH(
        {
            fw::rt::spawn([]() -> Task<void> {
                throw std::runtime_error("task boom");
                co_return;
            }());
            std::this_thread::sleep_for(kDeadlock);
        },
        "internal failure in a task: task boom");
}
