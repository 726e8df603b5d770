// Small helpers shared by the command bodies for reading arguments and answering a call.
#pragma once
#include <utility>

#include "framework/app.hpp"

namespace velun {

// Takes a read argument into `out`; a failed read answers the call with its error instead.
// The first argument that fails ends the command, so callers stop on false.
template <class T>
bool read_arg(const fw::Invoke& call, fw::Result<T> arg, T& out) {
    if (!arg) {
        call.resolver.reject(std::move(arg).error());
        return false;
    }
    out = std::move(arg).value();
    return true;
}

// Answers null on success, else the failure's text.
inline void answer(const fw::Invoke& call, fw::Status st) {
    if (st)
        call.resolver.resolve(nullptr);
    else
        call.resolver.reject(std::move(st).error());
}

// Answers the value, else the failure's text.
template <class T>
void answer(const fw::Resolver& resolver, fw::Result<T> reply) {
    if (reply)
        resolver.resolve(std::move(reply).value());
    else
        resolver.reject(std::move(reply).error());
}
inline void answer(const fw::Invoke& call, fw::Result<fw::json> reply) {
    answer(call.resolver, std::move(reply));
}

}  // namespace velun
