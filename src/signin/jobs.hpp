// The blocking jobs behind the sign-in commands: each builds its own context, does its
// work under the device lock, writes one diagnostic line and answers.
#pragma once
#include <filesystem>
#include <string>

#include "framework/result.hpp"
#include "signin_error.hpp"
#include "signin_state.hpp"

namespace velun {

// A boolean, or the status word that reaches the page.
using JobResult = fw::Result<bool>;

SigninError signin_error_of_net(NetErrorKind kind);
// Both cases alike: the caller only learns that the lock was not taken.
SigninError signin_error_of_lock(const LockError& error);

// `access` and `ticket` are taken exactly as the page sent them.
JobResult run_signin_mint_job(std::filesystem::path state_dir, std::string access);
JobResult run_signin_adopt_job(std::filesystem::path state_dir, std::string ticket);
// True when a valid shared record existed.
JobResult run_signin_forget_job(std::filesystem::path state_dir);

}  // namespace velun
