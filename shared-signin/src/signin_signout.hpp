// Sign-out everywhere: tell the platform, delete the record, advance the stamp.
#pragma once
#include <cstdint>

#include "framework/result.hpp"
#include "signin_context.hpp"
#include "signin_error.hpp"

namespace velun {

// True when a valid record existed; Busy or NoVault on failure.
fw::Result<bool, SigninError> sign_out_everywhere(const SigninContext& ctx);

// The larger of now and stored + 1, where stored + 1 wraps at the top of the range.
std::int64_t next_signout_stamp(std::int64_t now, std::int64_t stored);

}  // namespace velun
