// The session hand-off address and the text helpers it is built with.
#pragma once
#include <string>
#include <string_view>

namespace velun {

// PLATFORM_ORIGIN + "/api/sso/session?ticket=" + encoded ticket + "&next=" + encoded path.
std::string session_handoff_url(std::string_view ticket, std::string_view next_path);
// Percent-encodes every byte but A-Z a-z 0-9 - . _ ~ (upper-case hex).
std::string encode_component(std::string_view text);
// The path, query and fragment of a URL text, with exactly one leading slash.
std::string path_of_url(std::string_view url);

}  // namespace velun
