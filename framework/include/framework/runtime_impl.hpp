// Template part of the run time; included by runtime.hpp only.
#pragma once
#include <exception>
#include <optional>
#include <utility>

#include "framework/runtime.hpp"

#if defined(VELUN_RT_HAS_TASKS)
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/dispatch.hpp>
#include <asio/use_awaitable.hpp>

namespace fw::rt {

namespace detail {

// Where the job leaves its value; empty when it never produced one.
template <class R>
struct JobOutcome {
    std::optional<R> value;
};
template <>
struct JobOutcome<void> {
    bool value = false;
};

}  // namespace detail

template <class F, class R>
Task<Result<R>> spawn_blocking(F f) {
    auto fn = std::make_shared<F>(std::move(f));
    auto outcome = std::make_shared<detail::JobOutcome<R>>();
    // Named, not a temporary inside co_await: see the g++ 12 note in runtime.hpp.
    auto initiate = [fn, outcome](auto handler) {
        // std::function needs a copyable callable; the awaitable's handler is move-only.
        using H = decltype(handler);
        auto h = std::make_shared<H>(std::move(handler));
        post_blocking(
            // An exception escaping a job is an internal failure: nothing catches it, and
            // the process stops with the runtime's diagnostic.
            [fn, outcome]() noexcept {
                if constexpr (std::is_void_v<R>) {
                    (*fn)();
                    outcome->value = true;
                } else {
                    outcome->value.emplace((*fn)());
                }
            },
            [h](bool) {
                auto ex = asio::get_associated_executor(*h);
                asio::dispatch(ex, [h]() mutable { std::move (*h)(); });
            });
    };
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(initiate),
                                                                         asio::use_awaitable);
    if (!outcome->value) co_return fail("worker");
    if constexpr (std::is_void_v<R>)
        co_return Result<void>{};
    else
        co_return std::move(*outcome->value);
}

}  // namespace fw::rt
#endif
