// The asynchronous run time: worker threads run task bodies (coroutines), a separate pool
// runs blocking jobs. Created on first use, process-wide.
#pragma once
#include <functional>
#include <memory>
#include <type_traits>

#include <asio/awaitable.hpp>
#include <asio/any_io_executor.hpp>

#include "framework/result.hpp"

namespace fw::rt {

template <class T>
using Task = asio::awaitable<T>;

// Starts a task detached on the worker threads; nobody waits for it.
void spawn(Task<void> task);

// Implemented in runtime.cpp: posts `job` to the blocking pool; `done` runs on a worker
// with true after the job ran, or false when the pool dropped the job unrun.
void post_blocking(std::function<void()> job, std::function<void(bool ran)> done);

// Runs `f` on the blocking pool and resumes the awaiting task with its value, or with the
// error "worker" when the job was dropped before it ran.
template <class F, class R = std::invoke_result_t<F>>
Task<Result<R>> spawn_blocking(F f);

}  // namespace fw::rt

#include "framework/runtime_impl.hpp"
