#include <gtest/gtest.h>

#include <string>

#include "framework/payload.hpp"
#include "support/same_json.hpp"

namespace {

using fw::json;

std::string nested(int depth) {
    return std::string(std::size_t(depth), '[') + std::string(std::size_t(depth), ']');
}

TEST(Payload, AcceptsAndReadsExactlyWhatTheReferenceReaderDoes) {
    const std::string big(3u << 20, 'A');  // past the size at which a parser is kept
    const std::string cases[] = {
        "{}",
        "[]",
        "null",
        "true",
        "  {\"a\" : [1, -2, 3.5, \"x\"]}  ",
        R"({"data":"QUJD","total":5,"rate":-1,"f":5.0,"e":1e2,"z":-0,"neg0":-0.0})",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "1e400",
        "0.1",
        "1.7976931348623157e308",
        "4.9e-324",
        R"("\ud83d\ude00 \u00e9 \n \" \\ \/")",
        R"("\ud800")",
        R"("\udc00x")",
        R"({"a":1,"a":2})",
        "\xEF\xBB\xBF{\"bom\":1}",
        "{} x",
        "",
        " ",
        "{",
        "\"\x01\"",
        "\"\xC3\x28\"",
        "\"\xF0\x9F\x98\x80\"",
        "[1,]",
        "{\"a\":1,}",
        "01",
        "NaN",
        nested(100),
        nested(5000),
        "{\"data\":\"" + big + "\"}",
        "[\"" + big + "\"",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 80));
        json ref = json::parse(text, nullptr, false);
        auto got = fw::parse_payload_json(text);
        ASSERT_EQ(got.has_value(), !ref.is_discarded());
        if (got) {
            EXPECT_TRUE(velun::test::same_json(*got, ref)) << got->dump().substr(0, 200);
        }
    }
}

}  // namespace
