// What every operation of the shared sign-in library is handed.
#pragma once
#include <chrono>
#include <filesystem>
#include <utility>

#include "signin_net.hpp"
#include "signin_vault.hpp"

namespace velun {

inline constexpr std::chrono::seconds SIGNIN_LOCK_WAIT{3};

struct SigninContext {
    VaultSlot slot;
    std::filesystem::path state_dir;
    std::chrono::nanoseconds lock_wait{SIGNIN_LOCK_WAIT};
    HttpClientHandle http;
};

// The shared slot, the sign-in client and the usual lock wait, over `state_dir`.
inline SigninContext signin_context_for(std::filesystem::path state_dir) {
    return SigninContext{default_vault_slot(), std::move(state_dir), SIGNIN_LOCK_WAIT,
                         signin_http_client()};
}

}  // namespace velun
