#pragma once

namespace velun {

// Off only when VELUN_SHARED_SIGNIN is "0" after trimming; read on every call.
bool shared_signin_enabled();

}  // namespace velun
