// The one-shot sign-in switches of the command line.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "framework/result.hpp"
#include "signin_error.hpp"

namespace velun {

// Runs the selected one-shot mode and ends the process; answers false when the arguments
// select none, and the windowed start goes on.
bool run_oneshot_switches(const std::vector<std::string>& args);

// The pure parts that decide the mode and its line.
enum class OneshotMode { SigninState, Signout };

// Whole-argument matches anywhere in the list; the state query wins over the sign-out.
std::optional<OneshotMode> select_oneshot_mode(const std::vector<std::string>& args);

struct OneshotReport {
    bool to_stderr = false;
    std::string line;  // with its newline
    int status = 0;
};

OneshotReport signin_state_report(bool signed_in);
OneshotReport signout_report(const fw::Result<bool, SigninError>& outcome);

// Builds the context, runs the mode's one operation and tells what to print.
OneshotReport run_oneshot_mode(OneshotMode mode);

}  // namespace velun
