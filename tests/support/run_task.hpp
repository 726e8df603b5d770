// Runs a task of the run time to its end from a test's thread.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <utility>

#include "framework/runtime.hpp"

namespace velun::test {

// Answers the task's value. A task that never ends fails the test and stops the process:
// nothing else would end the wait.
template <class T>
T run_task(fw::rt::Task<T> task) {
    std::promise<T> done;
    auto answer = done.get_future();
    fw::rt::spawn([](fw::rt::Task<T> t, std::promise<T> p) -> fw::rt::Task<void> {
        p.set_value(co_await std::move(t));
    }(std::move(task), std::move(done)));
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "task never finished";
        std::abort();
    }
    return answer.get();
}

}  // namespace velun::test
