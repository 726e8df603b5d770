// UTF-8 and Unicode white space, for the sign-in library and the shell alike. Pure: the fuzz
// targets build this file on its own.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velun {

bool is_utf8(std::string_view text);
// One strict UTF-8 sequence at text[pos] (pos < text.size()): its code point and length;
// length 0 for an overlong form, a surrogate, a value above U+10FFFF or a cut sequence.
struct Utf8Sequence {
    std::uint32_t cp;
    std::size_t len;
};
Utf8Sequence decode_utf8_at(std::string_view text, std::size_t pos);
// Strips leading and trailing Unicode White_Space from UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);
// True when the text begins with the UTF-8 byte-order mark.
inline bool starts_with_bom(std::string_view text) {
    return text.substr(0, 3) == "\xEF\xBB\xBF";
}

}  // namespace velun
