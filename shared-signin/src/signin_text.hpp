// Small text helpers shared by the sign-in library.
#pragma once
#include <string_view>

#include "signin_secret.hpp"
#include "utf8_text.hpp"

namespace velun {

// Appends text as a JSON string with the usual escapes; the slash is kept as it is.
void append_json_string(SecretString& out, std::string_view text);

}  // namespace velun
