// The one-shot sign-in switches of the command line.
#pragma once
#include <string>
#include <vector>

namespace velun {

// Runs the selected one-shot mode and ends the process; answers false when the arguments
// select none, and the windowed start goes on.
bool run_oneshot_switches(const std::vector<std::string>& args);

}  // namespace velun
