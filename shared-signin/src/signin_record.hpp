// The shared sign-in record: its rules, its stored JSON form and the strict reader.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "signin_secret.hpp"

namespace velun {

struct SharedRecord {
    std::uint8_t v = 1;
    std::string user_id;
    SecretString refresh_token;
    std::int64_t updated_at = 0;

    friend bool operator==(const SharedRecord&, const SharedRecord&) = default;
};

// True when a byte is outside A-Z a-z 0-9 and + - . / = _ ~ ; false for "".
bool has_non_token_char(std::string_view text);
// 1 to 64 bytes of ASCII letters, digits, '_' and '-'.
bool is_valid_user_id(std::string_view user_id);
// 16 to 4096 token characters.
bool is_valid_refresh_token(std::string_view token);

// A new record stamped now, or none when a text breaks its rule.
std::optional<SharedRecord> shared_record_new(std::string_view user_id,
                                              std::string_view refresh_token);

// {"v":1,"user_id":"…","refresh_token":"…","updated_at":…}
SecretString shared_record_to_json(const SharedRecord& record);

// Parses a stored text and checks the record's rules; none for anything unusable.
std::optional<SharedRecord> parse_shared_record(std::string_view stored);

}  // namespace velun
