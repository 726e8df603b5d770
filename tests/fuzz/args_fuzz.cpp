// Input: KEY '\n' PAYLOAD. A payload that is JSON is read as the call's JSON payload, anything
// else as a bytes payload. Every reader answers exactly what the payload holds under KEY, and
// every refusal is one well-formed page-facing text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/args.hpp"
#include "fuzz_check.hpp"

namespace {

using fw::json;

const std::string COMMAND = "fuzz_cmd";

// Dumping a JSON string throws on bytes that are not valid UTF-8, so this doubles as the UTF-8
// test for the key.
bool dumps_strictly(const std::string& text) {
    try {
        (void)json(text).dump();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

// Call it only with a refused result, as it reads the error at once. A reason must follow the
// prefix. The key is repeated in the text, so a key that is not UTF-8 would fail the dump through
// no fault of the reader; that check is then skipped.
template <class T>
void check_refusal(const fw::Result<T>& r, std::string_view key, bool key_is_utf8) {
    const std::string prefix =
        "invalid args `" + std::string(key) + "` for command `" + COMMAND + "`: ";
    FUZZ_CHECK(r.error().starts_with(prefix));
    FUZZ_CHECK(r.error().size() > prefix.size());
    // The text travels to the page as a JSON string, whatever the page sent.
    if (key_is_utf8) FUZZ_CHECK(dumps_strictly(r.error()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [key, rest] = fuzz::split_line({reinterpret_cast<const char*>(data), size});
    const bool key_is_utf8 = dumps_strictly(std::string(key));

    // With exceptions off, a text that is not JSON yields a discarded value. An empty rest is one
    // such text and becomes a bytes payload of length zero.
    json parsed = json::parse(rest.begin(), rest.end(), nullptr, false);
    const bool is_bytes = parsed.is_discarded();
    fw::Payload payload;
    if (is_bytes)
        payload = std::vector<std::uint8_t>(rest.begin(), rest.end());
    else
        payload = parsed;

    // Gets a copy of the payload, so it has to be built before `own` moves the original away.
    // `parsed` stays untouched as the reference for the checks below.
    const fw::Invoke call{
        fw::InvokeMessage{COMMAND, payload, fw::Window(nullptr)}, fw::Resolver(nullptr), {}};
    fw::Invoke own{fw::InvokeMessage{COMMAND, std::move(payload), fw::Window(nullptr)},
                   fw::Resolver(nullptr),
                   {}};

    auto text = fw::arg_text(call, key);
    auto opt_text = fw::arg_opt_text(call, key);
    auto number = fw::arg_opt_number(call, key);
    auto u64 = fw::arg_opt_u64(call, key);
    auto taken = fw::take_arg_text(own, key);
    // Taking answers exactly what reading does.
    FUZZ_CHECK(taken.ok() == text.ok());
    // Equal ok() was checked just before, so both sides hold a value or both hold an error here.
    FUZZ_CHECK(taken ? *taken == *text : taken.error() == text.error());

    // No reader may look into bytes, not even the optional ones: all four refuse with this exact
    // text, whatever the key.
    if (is_bytes) {
        const std::string want = "invalid args `" + std::string(key) + "` for command `" + COMMAND +
                                 "`: command " + COMMAND + " expected a value for key " +
                                 std::string(key) + " but the IPC call used a bytes payload";
        FUZZ_CHECK(!text && text.error() == want);
        FUZZ_CHECK(!opt_text && opt_text.error() == want);
        FUZZ_CHECK(!number && number.error() == want);
        FUZZ_CHECK(!u64 && u64.error() == want);
        return 0;
    }

    // Stays null when the key is missing and also when the payload is no object, such as `[1]`.
    const json* v = nullptr;
    if (parsed.is_object()) {
        auto it = parsed.find(key);
        if (it != parsed.end()) v = &*it;
    }
    // The optional readers treat null like a missing key. arg_text refuses both, but only the
    // missing key has its wording pinned below.
    const bool absent = v == nullptr || v->is_null();

    FUZZ_CHECK(text.ok() == (v != nullptr && v->is_string()));
    if (text)
        FUZZ_CHECK(*text == v->get<std::string>());
    else
        check_refusal(text, key, key_is_utf8);
    if (v == nullptr)
        FUZZ_CHECK(text.error().ends_with(": command " + COMMAND + " missing required key " +
                                          std::string(key)));

    // Testing `absent` first keeps v from being dereferenced while null.
    FUZZ_CHECK(opt_text.ok() == (absent || v->is_string()));
    if (opt_text) {
        FUZZ_CHECK(opt_text->has_value() == !absent);
        if (!absent) FUZZ_CHECK(**opt_text == v->get<std::string>());
    } else {
        check_refusal(opt_text, key, key_is_utf8);
    }

    FUZZ_CHECK(number.ok() == (absent || v->is_number()));
    if (number) {
        FUZZ_CHECK(number->has_value() == !absent);
        if (!absent) FUZZ_CHECK(**number == v->get<double>());
    } else {
        check_refusal(number, key, key_is_utf8);
    }

    // 5 passes; -1, 5.0 and "5" do not. An integer above the 64-bit range is parsed as a
    // floating-point number, so it must be refused too.
    const bool non_negative = !absent && (v->is_number_unsigned() ||
                                          (v->is_number_integer() && v->get<std::int64_t>() >= 0));
    FUZZ_CHECK(u64.ok() == (absent || non_negative));
    if (u64) {
        FUZZ_CHECK(u64->has_value() == !absent);
        // Compared as JSON numbers, so a value beyond 2^53 must come back exact and not rounded
        // through a double.
        if (!absent) FUZZ_CHECK(json(**u64) == *v);
    } else {
        check_refusal(u64, key, key_is_utf8);
    }
    return 0;
}
