// The sign-in commands that the dispatcher serves beside the shell's own.
#pragma once
#include "framework/app.hpp"
#include "framework/runtime.hpp"

namespace velun {

// The one switch: true once the sign-in commands below are defined. While false the
// dispatcher leaves their names unhandled, as for any name it does not serve.
inline constexpr bool SIGNIN_COMMANDS_BUILT = true;

// Answered inline on the main thread.
void velun_signin_state(fw::Invoke&& call);
// Started as detached tasks; each reads its own arguments and answers the call.
fw::rt::Task<void> velun_signin_mint(fw::Invoke call);
fw::rt::Task<void> velun_signin_share(fw::Invoke call);
fw::rt::Task<void> velun_signin_forget(fw::Invoke call);
fw::rt::Task<void> velun_signin_forget_here(fw::Invoke call);

}  // namespace velun
