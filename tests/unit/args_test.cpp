/*
 * Checks how command arguments are read out of an invoke payload: which JSON values each reader
 * accepts, and the error text for the rest. call_with() wraps a payload in a call, the readers run
 * on it, and show() flattens their differing result types into one string, so that values, absence
 * and errors compare in the same way. Apart from one partial match, error wording is compared
 * literally, so a changed message in the readers needs a change here.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "framework/args.hpp"

namespace {

using fw::json;

// The window and resolver are null because reading arguments needs just the command name and
// payload. The default name must stay the one written into bad_args().
fw::Invoke call_with(fw::Payload payload, std::string command = "tts_speak") {
    return fw::Invoke{
        fw::InvokeMessage{std::move(command), std::move(payload), fw::Window{nullptr}},
        fw::Resolver{nullptr},
        {}};
}

std::string bad_args(std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) +
           "` for command `tts_speak`: " + std::string(reason);
}

// "ok:<value>", "none" for absent, or the error text.
template <class T>
std::string show(const fw::Result<T>& r) {
    if (!r.ok()) return r.error();
    // A required text holds its value directly; the other readers wrap theirs in an optional,
    // which needs a second dereference.
    if constexpr (std::is_same_v<T, std::string>) {
        return "ok:" + *r;
    } else {
        if (!r->has_value()) return "none";
        if constexpr (std::is_same_v<T, std::optional<std::string>>)
            return "ok:" + **r;
        else
            return "ok:" + std::to_string(**r);
    }
}

// One payload and the expected show() text for each reader; text serves both arg_text and
// take_arg_text, which must agree.
struct Case {
    const char* payload;  // JSON text of the payload
    std::string text, opt_text, number, u64;
};

TEST(Args, ReadsEachKindAsTheTableSays) {
    // For required text a missing key and a null differ: the first gives this message, the second
    // a type error. The optional readers answer "none" to both.
    const std::string missing = bad_args("k", "command tts_speak missing required key k");
    // The unsigned reader goes by the JSON type, not the value, so 5.0 is refused while 5 passes;
    // -1 is an integer and therefore an invalid value, not an invalid type. 18446744073709551615
    // is 2^64 - 1, the largest unsigned 64-bit value: it passes as an integer, but as a double it
    // rounds up to 2^64, hence the final 616. One more no longer fits an integer, so the parser
    // yields a floating point number, which the unsigned reader refuses. Numbers show six decimals
    // because std::to_string prints doubles so.
    const Case cases[] = {
        {R"({"k":"hi"})", "ok:hi", "ok:hi",
         bad_args("k", "invalid type: string \"hi\", expected a number"),
         bad_args("k", "invalid type: string \"hi\", expected a non-negative integer")},
        {R"({"k":""})", "ok:", "ok:", bad_args("k", "invalid type: string \"\", expected a number"),
         bad_args("k", "invalid type: string \"\", expected a non-negative integer")},
        {R"({})", missing, "none", "none", "none"},
        {R"({"other":1})", missing, "none", "none", "none"},
        {R"({"k":null})", bad_args("k", "invalid type: null, expected a string"), "none", "none",
         "none"},
        {R"({"k":5})", bad_args("k", "invalid type: integer `5`, expected a string"),
         bad_args("k", "invalid type: integer `5`, expected a string"), "ok:5.000000", "ok:5"},
        {R"({"k":0})", bad_args("k", "invalid type: integer `0`, expected a string"),
         bad_args("k", "invalid type: integer `0`, expected a string"), "ok:0.000000", "ok:0"},
        {R"({"k":1.5})", bad_args("k", "invalid type: floating point `1.5`, expected a string"),
         bad_args("k", "invalid type: floating point `1.5`, expected a string"), "ok:1.500000",
         bad_args("k", "invalid type: floating point `1.5`, expected a non-negative integer")},
        {R"({"k":5.0})", bad_args("k", "invalid type: floating point `5.0`, expected a string"),
         bad_args("k", "invalid type: floating point `5.0`, expected a string"), "ok:5.000000",
         bad_args("k", "invalid type: floating point `5.0`, expected a non-negative integer")},
        {R"({"k":-1})", bad_args("k", "invalid type: integer `-1`, expected a string"),
         bad_args("k", "invalid type: integer `-1`, expected a string"), "ok:-1.000000",
         bad_args("k", "invalid value: integer `-1`, expected a non-negative integer")},
        {R"({"k":18446744073709551615})",
         bad_args("k", "invalid type: integer `18446744073709551615`, expected a string"),
         bad_args("k", "invalid type: integer `18446744073709551615`, expected a string"),
         "ok:18446744073709551616.000000", "ok:18446744073709551615"},
        {R"({"k":18446744073709551616})",
         bad_args("k", "invalid type: floating point `1.8446744073709552e+19`, expected a string"),
         bad_args("k", "invalid type: floating point `1.8446744073709552e+19`, expected a string"),
         "ok:18446744073709551616.000000",
         bad_args("k",
                  "invalid type: floating point `1.8446744073709552e+19`, expected a "
                  "non-negative integer")},
        {R"({"k":true})", bad_args("k", "invalid type: boolean `true`, expected a string"),
         bad_args("k", "invalid type: boolean `true`, expected a string"),
         bad_args("k", "invalid type: boolean `true`, expected a number"),
         bad_args("k", "invalid type: boolean `true`, expected a non-negative integer")},
        {R"({"k":[1]})", bad_args("k", "invalid type: sequence, expected a string"),
         bad_args("k", "invalid type: sequence, expected a string"),
         bad_args("k", "invalid type: sequence, expected a number"),
         bad_args("k", "invalid type: sequence, expected a non-negative integer")},
        {R"({"k":{"a":1}})", bad_args("k", "invalid type: map, expected a string"),
         bad_args("k", "invalid type: map, expected a string"),
         bad_args("k", "invalid type: map, expected a number"),
         bad_args("k", "invalid type: map, expected a non-negative integer")},
        // A payload that is not an object has no keys.
        {R"(["k"])", missing, "none", "none", "none"},
        {R"("k")", missing, "none", "none", "none"},
        {R"(null)", missing, "none", "none", "none"},
        {R"(7)", missing, "none", "none", "none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        auto call = call_with(json::parse(c.payload));
        EXPECT_EQ(show(fw::arg_text(call, "k")), c.text);
        EXPECT_EQ(show(fw::arg_opt_text(call, "k")), c.opt_text);
        EXPECT_EQ(show(fw::arg_opt_number(call, "k")), c.number);
        EXPECT_EQ(show(fw::arg_opt_u64(call, "k")), c.u64);
        EXPECT_EQ(show(fw::take_arg_text(call, "k")), c.text);  // last: it empties the key
    }
}

TEST(Args, BytesPayloadFailsEveryPageArgument) {
    auto call = call_with(std::vector<std::uint8_t>{1, 2, 3}, "velun_update_chunk");
    // Raw bytes are an error even for the optional readers, rather than an absent key.
    const std::string want =
        "invalid args `data` for command `velun_update_chunk`: command velun_update_chunk "
        "expected a value for key data but the IPC call used a bytes payload";
    EXPECT_EQ(show(fw::arg_text(call, "data")), want);
    EXPECT_EQ(show(fw::arg_opt_text(call, "data")), want);
    EXPECT_EQ(show(fw::arg_opt_number(call, "data")), want);
    EXPECT_EQ(show(fw::arg_opt_u64(call, "data")), want);
    EXPECT_EQ(show(fw::take_arg_text(call, "data")), want);
    // Zero bytes are still a bytes payload, so the answer is not "none".
    auto empty = call_with(std::vector<std::uint8_t>{}, "velun_update_chunk");
    EXPECT_EQ(show(fw::arg_opt_text(empty, "data")), want);
}

TEST(Args, KeysAreExactAndStringsKeptWhole) {
    auto call = call_with(json{{"text", "h\xC3\xA9llo \"q\"\n"}, {"Text", 1}, {"text ", 2}});
    EXPECT_EQ(show(fw::arg_text(call, "text")), "ok:h\xC3\xA9llo \"q\"\n");
    // Matches neither "text" nor "Text"; a case-blind lookup would not give "none".
    EXPECT_EQ(show(fw::arg_opt_u64(call, "TEXT")), "none");
    // A mismatch description never fails, whatever bytes the page string holds.
    auto odd = call_with(json{{"rate", std::string("\xFF\xFE")}});
    // These bytes are not valid UTF-8, which a strict JSON dump would reject by throwing. Only
    // part of the message is compared, leaving open how the bytes are shown.
    auto r = fw::arg_opt_number(odd, "rate");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("expected a number"), std::string::npos);
}

// A chunk of megabytes reaches the body in the payload's own buffer, not in a copy.
TEST(Args, TakenTextIsThePayloadsOwnBuffer) {
    // A megabyte is far beyond what std::string stores inside itself, so moving it keeps the heap
    // address; a short string could change address even when moved.
    auto call = call_with(json{{"data", std::string(1 << 20, 'A')}}, "velun_update_chunk");
    // Must be read before the take, which empties the payload's string; afterwards it serves
    // purely as an address to compare.
    const char* inside =
        std::get<json>(call.message.payload)["data"].get_ref<const std::string&>().data();
    auto taken = fw::take_arg_text(call, "data");
    ASSERT_TRUE(taken.ok());
    EXPECT_EQ(taken->data(), inside);
    EXPECT_EQ(taken->size(), std::size_t(1) << 20);
}

}  // namespace
