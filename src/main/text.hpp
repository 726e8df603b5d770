// The shell's text helpers that lean on GLib; the pure UTF-8 ones are in utf8_text.hpp.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velun {

// The first `count` code points of valid UTF-8 `text` (the whole text when shorter).
std::string_view first_code_points(std::string_view text, std::size_t count);
// Invalid sequences replaced by U+FFFD, so the text can travel as JSON.
std::string to_utf8_lossy(std::string_view bytes);
// Full Unicode lower-casing of valid UTF-8.
std::string unicode_lower(std::string_view text);
// The value of an environment variable when set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace velun
