// The sign-in commands that the dispatcher serves beside the shell's own.
#pragma once
#include "framework/app.hpp"
#include "framework/result.hpp"
#include "framework/runtime.hpp"

namespace velun {

// Answered inline on the main thread.
void velun_signin_state(fw::Invoke&& call);
// Started as detached tasks; each reads its own arguments and answers the call.
fw::rt::Task<void> velun_signin_mint(fw::Invoke call);
fw::rt::Task<void> velun_signin_share(fw::Invoke call);
fw::rt::Task<void> velun_signin_forget(fw::Invoke call);
fw::rt::Task<void> velun_signin_forget_here(fw::Invoke call);

// The sign-out that both forget commands await: false at once when shared sign-in is off;
// else the forget job's answer, or "worker" when the job was dropped before it ran.
fw::rt::Task<fw::Result<bool>> forget_shared_signin();

}  // namespace velun
