// Diagnostics: one line per event on standard error.
#pragma once
#include <string_view>

namespace velun {

// Writes "[velun-signin] " + line + "\n" in one write.
void signin_log(std::string_view line);

}  // namespace velun
