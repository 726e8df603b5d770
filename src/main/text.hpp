// Small UTF-8 helpers shared by the shell's commands.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velun {

bool is_valid_utf8(std::string_view text);
// Unicode White_Space.
bool is_white_space(char32_t cp);
// Removes Unicode white space at both ends; `text` must be valid UTF-8.
std::string_view trim_white_space(std::string_view text);
// The first `count` code points of valid UTF-8 `text` (the whole text when shorter).
std::string_view first_code_points(std::string_view text, std::size_t count);
// Invalid sequences replaced by U+FFFD, so the text can travel as JSON.
std::string to_utf8_lossy(std::string_view bytes);
// Full Unicode lower-casing of valid UTF-8.
std::string unicode_lower(std::string_view text);
// The value of an environment variable when set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace velun
