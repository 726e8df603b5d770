// The interface language handed to the panel page at boot.
#pragma once
#include <string>

namespace velun {

// From LC_ALL, LC_MESSAGES, LANG: the first whose language part lower-cases to exactly two
// bytes; empty when none does.
std::string boot_language();

}  // namespace velun
