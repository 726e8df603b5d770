// The whole input is a stored text: what the strict reader accepts keeps the record's rules and
// comes back unchanged through the writer and the reader. The input also seeds a record for
// the writer: the reader takes back exactly the records that keep the rules.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "signin_record.hpp"

namespace {

using velun::SharedRecord;

void check_round_trip(const SharedRecord& rec) {
    const velun::SecretString stored = velun::shared_record_to_json(rec);
    FUZZ_CHECK(nlohmann::json::accept(stored.view()));
    const auto again = velun::parse_shared_record(stored);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == rec);
}

std::string json_text(std::string_view s) {
    return nlohmann::json(std::string(s))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Maps bytes onto an alphabet, so most inputs give texts that keep the rules.
std::string map_onto(std::string_view bytes, std::string_view alphabet) {
    std::string out;
    for (char c : bytes) out.push_back(alphabet[static_cast<unsigned char>(c) % alphabet.size()]);
    return out;
}

constexpr std::string_view USER_ID_CHARS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr std::string_view TOKEN_CHARS =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+-./=_~";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (const auto rec = velun::parse_shared_record(input)) {
        FUZZ_CHECK(rec->v == 1);
        FUZZ_CHECK(velun::is_valid_user_id(rec->user_id));
        FUZZ_CHECK(velun::is_valid_refresh_token(rec->refresh_token));
        check_round_trip(*rec);
    }

    // Seeded record: 8 bytes of stamp, then USER_ID '\n' TOKEN.
    if (size < 8) return 0;
    std::int64_t stamp = 0;
    std::memcpy(&stamp, data, sizeof stamp);
    const auto [user_id, token] = fuzz::split_line(input.substr(8));

    SharedRecord raw;
    raw.user_id = std::string(user_id);
    raw.refresh_token = velun::SecretString(token);
    raw.updated_at = stamp;
    const bool keeps_rules =
        velun::is_valid_user_id(user_id) && velun::is_valid_refresh_token(token);
    const auto read_back = velun::parse_shared_record(velun::shared_record_to_json(raw));
    FUZZ_CHECK(read_back.has_value() == keeps_rules);
    if (read_back) FUZZ_CHECK(*read_back == raw);

    SharedRecord mapped;
    mapped.user_id = map_onto(user_id.substr(0, 64), USER_ID_CHARS);
    mapped.refresh_token = velun::SecretString(map_onto(token.substr(0, 4096), TOKEN_CHARS));
    mapped.updated_at = stamp;
    if (velun::is_valid_user_id(mapped.user_id) &&
        velun::is_valid_refresh_token(mapped.refresh_token)) {
        check_round_trip(mapped);
        // The positional form, stamp included or not, reads as the same record.
        const std::string head =
            "[1," + json_text(mapped.user_id) + "," + json_text(mapped.refresh_token);
        const auto positional =
            velun::parse_shared_record(head + "," + std::to_string(stamp) + "]");
        FUZZ_CHECK(positional.has_value() && *positional == mapped);
        const auto short_form = velun::parse_shared_record(head + "]");
        FUZZ_CHECK(short_form.has_value() && short_form->updated_at == 0 &&
                   short_form->user_id == mapped.user_id &&
                   short_form->refresh_token == mapped.refresh_token);
        FUZZ_CHECK(!velun::parse_shared_record(head + "," + std::to_string(stamp) + ",0]"));
    }
    return 0;
}
