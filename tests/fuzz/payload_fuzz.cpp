// Any text: the call's argument reader accepts exactly what the reference JSON reader accepts
// and reads the same value, with the same kind of number.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/payload.hpp"
#include "fuzz_check.hpp"

namespace {

using fw::json;

bool same(const json& a, const json& b) {
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        for (auto it = a.begin(); it != a.end(); ++it)
            if (!b.contains(it.key()) || !same(it.value(), b.at(it.key()))) return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    json ref = json::parse(text.begin(), text.end(), nullptr, false);
    auto got = fw::parse_payload_json(text);
    FUZZ_CHECK(got.has_value() == !ref.is_discarded());
    if (got) FUZZ_CHECK(same(*got, ref));
    return 0;
}
