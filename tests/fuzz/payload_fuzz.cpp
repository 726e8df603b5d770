// Any text: the call's argument reader accepts exactly what the reference JSON reader accepts
// and reads the same value, with the same kind of number.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/payload.hpp"
#include "fuzz_check.hpp"
#include "support/same_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    fw::json ref = fw::json::parse(text.begin(), text.end(), nullptr, false);
    auto got = fw::parse_payload_json(text);
    FUZZ_CHECK(got.has_value() == !ref.is_discarded());
    if (got) FUZZ_CHECK(velun::test::same_json(*got, ref));
    return 0;
}
