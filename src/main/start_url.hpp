// The start URL of the panel window, chosen from the command line.
#pragma once
#include <string>
#include <vector>

namespace velun {

// `args` includes the program name. Only the first argument after it is looked at.
std::string choose_start_url(const std::vector<std::string>& args);

}  // namespace velun
