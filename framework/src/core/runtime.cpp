#include "framework/runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#if defined(VELUN_RT_HAS_TASKS)
#include <asio/co_spawn.hpp>
#endif

namespace fw::rt {

namespace {

// Blocking jobs get threads of their own, started on demand up to a cap, so that a job that
// waits (a lock, the network) never holds up a task body on the workers.
class BlockingPool {
  public:
    explicit BlockingPool(std::size_t cap) : cap_(cap) {}

    struct Job {
        std::function<void()> run;
        std::function<void(bool)> done;
    };

    // False when the job was not taken (dropping is on); it is then left with the caller.
    bool push(Job& job) {
        if (drop_.load()) return false;
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(job));
        if (idle_ == 0 && threads_.size() < cap_) threads_.emplace_back([this] { loop(); });
        cv_.notify_one();
        return true;
    }

    void set_drop(bool on) { drop_.store(on); }

  private:
    void loop();

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Job> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    std::size_t cap_;
    std::atomic<bool> drop_{false};
};

struct Runtime {
    asio::thread_pool workers;
    BlockingPool blocking;

    Runtime() : workers(std::max<unsigned>(2, std::thread::hardware_concurrency())), blocking(64) {}
};

Runtime& runtime() {
    // Never destroyed: detached tasks and jobs may still run while the process exits.
    static Runtime* rt = new Runtime();
    return *rt;
}

void BlockingPool::loop() {
    std::unique_lock lock(mu_);
    while (true) {
        ++idle_;
        cv_.wait(lock, [this] { return !queue_.empty(); });
        --idle_;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        bool ran = false;
        if (!drop_.load()) {
            job.run();
            ran = true;
        }
        asio::post(runtime().workers, [done = std::move(job.done), ran] { done(ran); });
        lock.lock();
    }
}

}  // namespace

void post_blocking(std::function<void()> job, std::function<void(bool ran)> done) {
    auto& rt = runtime();
    BlockingPool::Job j{std::move(job), std::move(done)};
    if (!rt.blocking.push(j)) asio::post(rt.workers, [done = std::move(j.done)] { done(false); });
}

void set_drop_blocking_jobs(bool on) {
    runtime().blocking.set_drop(on);
}

#if defined(VELUN_RT_HAS_TASKS)
void spawn(Task<void> task) {
    asio::co_spawn(runtime().workers, std::move(task), [](std::exception_ptr e) {
        if (!e) return;
        // An internal failure inside a task stops the whole process at once.
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            std::fprintf(stderr, "internal failure in a task: %s\n", ex.what());
        } catch (...) {
            std::fprintf(stderr, "internal failure in a task\n");
        }
        std::abort();
    });
}
#endif

}  // namespace fw::rt
