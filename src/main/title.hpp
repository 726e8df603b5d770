// Window titles.
#pragma once
#include <optional>
#include <string>

namespace velun {

// Title of the window "main": Persian when the interface language is, else English. Reads
// the environment afresh on every call.
std::string localized_window_title();
// Title of a secondary panel window: the caller's, else the product name in Persian script.
std::string default_window_title(const std::optional<std::string>& title);

}  // namespace velun
