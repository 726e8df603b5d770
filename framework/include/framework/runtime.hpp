// The asynchronous run time: worker threads run task bodies (coroutines), a separate pool
// runs blocking jobs. Created on first use, process-wide, and kept until the process ends.
#pragma once
#include <functional>
#include <memory>
#include <type_traits>

#include <asio/detail/config.hpp>

#include "framework/result.hpp"

// asio finds no coroutine support in clang 14 with libstdc++ (the fuzz targets' build); the
// coroutine half of the run time is left out there.
#if defined(ASIO_HAS_CO_AWAIT)
#include <asio/awaitable.hpp>
#define VELUN_RT_HAS_TASKS 1
#endif

namespace fw::rt {

// Posts `job` to the blocking pool; `done` runs on a worker with true after the job ran, or
// false when the pool dropped the job unrun.
void post_blocking(std::function<void()> job, std::function<void(bool ran)> done);

// Test hook: while on, the blocking pool drops every job it is handed without running it.
void set_drop_blocking_jobs(bool on);

#if defined(VELUN_RT_HAS_TASKS)
template <class T>
using Task = asio::awaitable<T>;

// Starts a task detached on the worker threads; nobody waits for it.
void spawn(Task<void> task);

// Runs `f` on the blocking pool and resumes the awaiting task with its value, or with the
// error "worker" when the job was dropped before it ran. An exception escaping `f` stops the
// process.
// g++ 12 destroys a lambda or aggregate temporary that sits inside a co_await expression
// twice: name a callable that owns anything before awaiting it,
//     auto job = [text] { ... };  auto r = co_await spawn_blocking(std::move(job));
template <class F, class R = std::invoke_result_t<F&>>
Task<Result<R>> spawn_blocking(F f);
#endif

}  // namespace fw::rt

#include "framework/runtime_impl.hpp"
