#pragma once
#include <string_view>

namespace velun {

// True when the primary part of a language tag or locale name is a Persian code.
bool is_persian_language(std::string_view text);

}  // namespace velun
