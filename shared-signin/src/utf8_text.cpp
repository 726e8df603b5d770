/*
 * Checks, decodes and trims UTF-8 on one strict decoder, whose length 0 means no valid sequence.
 * Validation walks forward by decoded lengths, while trimming works from both ends and treats
 * undecodable bytes as text to keep.
 */
#include "utf8_text.hpp"

namespace velun {

Utf8Sequence decode_utf8_at(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    if (c < 0x80) return {c, 1};
    std::size_t len;
    std::uint32_t cp, min;
    // C0 and C1 could only start overlong forms and F5 upward only values above U+10FFFF, so none
    // of them matches a branch.
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2, cp = c & 0x1F, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3, cp = c & 0x0F, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4, cp = c & 0x07, min = 0x10000;
    } else {
        return {0, 0};
    }
    if (i + len > s.size()) return {0, 0};
    for (std::size_t k = 1; k < len; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return {0, 0};
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Catches what the lead byte cannot: E0 80 80 decodes to 0, below the minimum 0x800, and ED A0
    // 80 decodes to the surrogate U+D800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
    return {cp, len};
}

namespace {

bool is_white_space(std::uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

// Length of the white space that starts at i, 0 when none does.
std::size_t space_at(std::string_view s, std::size_t i) {
    Utf8Sequence d = decode_utf8_at(s, i);
    return d.len != 0 && is_white_space(d.cp) ? d.len : 0;
}

}  // namespace

bool is_utf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t len = decode_utf8_at(text, i).len;
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t n = space_at(text, begin);
        if (n == 0) break;
        begin += n;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // White space is at most three bytes long; try each possible start.
        std::size_t n = 0;
        for (std::size_t len = 1; len <= 3 && len <= end - begin && n == 0; ++len) {
            // The length must match exactly. For a trailing U+3000 (E3 80 80) the first two tries
            // fail to decode and the third hits; in " a" the two-byte try finds a one-byte space
            // and is refused.
            if (space_at(text, end - len) == len) n = len;
        }
        if (n == 0) break;
        end -= n;
    }
    return text.substr(begin, end - begin);
}

}  // namespace velun
