/*
 * Checks the rules for a sign-in record on its way into and out of storage: which characters a
 * token may hold, which pairs of texts make a record, the exact JSON written, and which stored
 * texts the reader takes. The larger checks are tables run by one loop, so a new rule is usually a
 * new row. Writer and reader are tied together by a round trip, in which a record built from TOKEN
 * is written, parsed and compared with the original.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "signin_record.hpp"

namespace velun {
namespace {

// One character above the shortest accepted token, and it holds each punctuation mark that the
// tables accept, so a single value covers the whole alphabet.
const std::string TOKEN = "abcDEF0123+-./=_~";  // 17 token characters

// Empty text gives false, because this check looks at characters and leaves length to others. The
// case with a zero byte passes its length of 3 explicitly; built from the plain literal, the
// string would stop at "a" and the expected true would be wrong.
TEST(SigninRecord, HasNonTokenChar) {
    struct Case {
        std::string text;
        bool expected;
    } cases[] = {
        {"", false},    {"abcXYZ~", false},    {"AZaz09+-./=_~", false},
        {"abc!", true}, {"a b", true},         {"50%", true},
        {"a,b", true},  {"caf\xC3\xA9", true}, {std::string("a\0b", 3), true},
    };
    for (const Case& c : cases) EXPECT_EQ(has_non_token_char(c.text), c.expected) << c.text;
}

// Pins both ends of each length range: 64 characters pass and 65 fail for the user id, 16 and 4096
// pass and 15 and 4097 fail for the token. The tokens with a forbidden character start with 16
// letters, so their length cannot be what gets them refused. A dot is fine in a token but not in a
// user id.
TEST(SigninRecord, NewChecksBothTexts) {
    struct Case {
        std::string user_id;
        std::string token;
        bool valid;
    } cases[] = {
        {"u", TOKEN, true},
        {std::string(64, 'a'), TOKEN, true},
        {std::string(65, 'a'), TOKEN, false},
        {"", TOKEN, false},
        {"user_1-X", TOKEN, true},
        {"user.1", TOKEN, false},
        {"us er", TOKEN, false},
        {"u", std::string(15, 'a'), false},
        {"u", std::string(16, 'a'), true},
        {"u", std::string(4096, 'a'), true},
        {"u", std::string(4097, 'a'), false},
        {"u", "aGVsbG8gd29ybGQh/+abc==", true},  // base64 with slashes and padding
        {"u", "abcdefghijklmnop qr", false},
        {"u", "abcdefghijklmnop%20", false},
        {"u", "abcdefghijklmnop,qr", false},
        {"u", "abcdefghijklmnop\xC3\xA9", false},
    };
    for (const Case& c : cases) {
        auto rec = shared_record_new(c.user_id, c.token);
        // Stops the test at the first wrong verdict and prints both texts, so the row can be found
        // without a name.
        ASSERT_EQ(rec.has_value(), c.valid) << c.user_id << " / " << c.token;
        if (rec) {
            EXPECT_EQ(rec->v, 1);
            EXPECT_EQ(rec->user_id, c.user_id);
            EXPECT_EQ(rec->refresh_token.view(), c.token);
            // The caller passes no time, so the exact value is unknown here and only its sign is
            // checked.
            EXPECT_GT(rec->updated_at, 0);
        }
    }
}

// The stored text is compared byte for byte, so added blanks or a changed field order fail here
// even though a JSON reader would accept them. The version is not assigned, yet 1 is expected in
// the output. The negative time shows that the sign is kept.
TEST(SigninRecord, StoredFormIsCompactInFieldOrderAndReadsBack) {
    SharedRecord rec;
    rec.user_id = "user-7";
    rec.refresh_token = SecretString("abc/def+ghi=jkl~mno");
    rec.updated_at = -12;
    EXPECT_EQ(
        shared_record_to_json(rec).view(),
        R"({"v":1,"user_id":"user-7","refresh_token":"abc/def+ghi=jkl~mno","updated_at":-12})");

    auto made = shared_record_new("someone", TOKEN);
    ASSERT_TRUE(made);
    auto back = parse_shared_record(shared_record_to_json(*made));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, *made);
}

// A missing updated_at reads as 0, while one that is present but malformed, null or out of range
// discards the whole record. Unknown keys may repeat; known keys may not, even with equal values.
TEST(SigninRecord, StrictReaderShapes) {
    // The token as a JSON string. None of its characters needs escaping, so adding quotes is
    // enough.
    const std::string T = "\"" + TOKEN + "\"";
    struct Case {
        std::string stored;
        std::optional<std::int64_t> updated_at;  // none: no record
    } cases[] = {
        // objects
        {R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":5})", 5},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + T + "}", 0},
        {R"({"refresh_token":)" + T + R"(,"updated_at":7,"user_id":"u1","v":1})", 7},
        {" \t\r\n{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":" + T + "} \n\t\r ", 0},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":-9})", -9},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":-9223372036854775808})",
         std::numeric_limits<std::int64_t>::min()},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":9223372036854775807})",
         std::numeric_limits<std::int64_t>::max()},
        {R"({"\u0076":1,"user\u005fid":"u1","refresh_token":)" + T + "}", 0},
        // unknown keys: any valid JSON, repeated, nested
        {R"({"x":{"v":2,"a":[1,{"b":null}]},"v":1,"x":[],"user_id":"u1","y":1.5e3,)"
         R"("z":"s","n":null,"t":true,"refresh_token":)" +
             T + "}",
         0},
        {R"({"V":1,"v":1,"user_id":"u1","refresh_token":)" + T + "}", 0},
        // arrays
        {R"([1,"u1",)" + T + "]", 0},
        {R"([1,"u1",)" + T + ",42]", 42},
        {R"([1,"u1"])", std::nullopt},
        {R"([1,"u1",)" + T + ",42,0]", std::nullopt},
        {R"([1,"u1",)" + T + ",4.2]", std::nullopt},
        {R"([1,"u1",)" + T + ",{}]", std::nullopt},
        {"[]", std::nullopt},
        // v
        {R"({"v":2,"user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        {R"({"v":0,"user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        {R"({"v":1.0,"user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        {R"({"v":1e0,"user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        {R"({"v":"1","user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        {R"({"v":256,"user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        {R"({"v":257,"user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        {R"({"v":-1,"user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        {R"({"v":true,"user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        // duplicates and missing keys
        {R"({"v":1,"user_id":"u1","user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        {R"({"v":1,"v":1,"user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":1,"updated_at":1})",
         std::nullopt},
        {R"({"user_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        {R"({"v":1,"refresh_token":)" + T + "}", std::nullopt},
        {R"({"v":1,"user_id":"u1"})", std::nullopt},
        {R"({"v":1,"User_id":"u1","refresh_token":)" + T + "}", std::nullopt},
        // types and ranges of the other fields
        {R"({"v":1,"user_id":7,"refresh_token":)" + T + "}", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":[]})", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":1.5})", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":"1"})", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":9223372036854775808})",
         std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"updated_at":null})", std::nullopt},
        // rules of the texts
        {R"({"v":1,"user_id":"u 1","refresh_token":)" + T + "}", std::nullopt},
        {R"({"v":1,"user_id":"","refresh_token":)" + T + "}", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":"short"})", std::nullopt},
        // trailing text, broken JSON, other top-level values
        {R"({"v":1,"user_id":"u1","refresh_token":)" + T + "}x", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + T + "}{}", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + T + "}\v", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + T + R"(,"x":[1,})", std::nullopt},
        {R"({"v":1,"user_id":"u1","refresh_token":)" + T, std::nullopt},
        {"\xEF\xBB\xBF{\"v\":1,\"user_id\":\"u1\",\"refresh_token\":" + T + "}", std::nullopt},
        {"", std::nullopt},
        {"not json", std::nullopt},
        {"1", std::nullopt},
        {"\"" + TOKEN + "\"", std::nullopt},
        {"null", std::nullopt},
    };
    for (const Case& c : cases) {
        auto rec = parse_shared_record(c.stored);
        // An expected time of 0 still means a record, so presence is compared here and the value
        // only afterwards.
        ASSERT_EQ(rec.has_value(), c.updated_at.has_value()) << c.stored;
        if (rec) {
            EXPECT_EQ(rec->user_id, "u1");
            EXPECT_EQ(rec->refresh_token.view(), TOKEN);
            EXPECT_EQ(rec->updated_at, *c.updated_at) << c.stored;
        }
    }
}

// A reader that called itself once per bracket would need 200000 nested calls for this text and
// could overflow the stack. The brackets balance and the known fields follow them, so the record
// must still be found after the unknown value has been skipped.
TEST(SigninRecord, DeeplyNestedUnknownValueDoesNotExhaustTheStack) {
    std::string deep(200000, '[');
    deep += std::string(200000, ']');
    const std::string stored =
        R"({"x":)" + deep + R"(,"v":1,"user_id":"u1","refresh_token":")" + TOKEN + "\"}";
    EXPECT_TRUE(parse_shared_record(stored));
}

}  // namespace
}  // namespace velun
