// What every operation of the shared sign-in library is handed.
#pragma once
#include <chrono>
#include <filesystem>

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

}  // namespace velun
