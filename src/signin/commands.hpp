// The sign-out that both forget commands await.
#pragma once
#include "framework/result.hpp"
#include "framework/runtime.hpp"
#include "main/signin_commands.hpp"

namespace velun {

// False at once when shared sign-in is off; else the forget job's answer, or "worker" when
// the job was dropped before it ran.
fw::rt::Task<fw::Result<bool>> forget_shared_signin();

}  // namespace velun
