#include "main/init_script.hpp"

#include <glib.h>

#include <cstdint>
#include <initializer_list>
#include <velun/settings.hpp>

#include "framework/url.hpp"
#include "utf8_text.hpp"

namespace velun {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Printable: everything but controls, format characters, unassigned and private-use code
// points, surrogates and separators other than the plain space.
bool is_printable(char32_t cp) {
    if (cp == U' ') return true;
    switch (g_unichar_type(cp)) {
        case G_UNICODE_CONTROL:
        case G_UNICODE_FORMAT:
        case G_UNICODE_UNASSIGNED:
        case G_UNICODE_PRIVATE_USE:
        case G_UNICODE_SURROGATE:
        case G_UNICODE_LINE_SEPARATOR:
        case G_UNICODE_PARAGRAPH_SEPARATOR:
        case G_UNICODE_SPACE_SEPARATOR:
            return false;
        default:
            return true;
    }
}

// Grapheme-extending: the nonspacing and enclosing marks (Mn, Me) plus the few other
// characters Unicode lists as extending a grapheme: some spacing vowel signs that
// combine canonically, the halfwidth katakana sound marks and the emoji skin-tone
// modifiers. (ZWNJ and the tag characters are format characters, escaped anyway.)
bool is_grapheme_extend(char32_t cp) {
    const GUnicodeType type = g_unichar_type(cp);
    if (type == G_UNICODE_NON_SPACING_MARK || type == G_UNICODE_ENCLOSING_MARK) return true;
    struct Range {
        char32_t lo, hi;
    };
    static constexpr Range OTHER_EXTEND[] = {
        {0x09BE, 0x09BE},   {0x09D7, 0x09D7},   {0x0B3E, 0x0B3E},   {0x0B57, 0x0B57},
        {0x0BBE, 0x0BBE},   {0x0BD7, 0x0BD7},   {0x0CC2, 0x0CC2},   {0x0CD5, 0x0CD6},
        {0x0D3E, 0x0D3E},   {0x0D57, 0x0D57},   {0x0DCF, 0x0DCF},   {0x0DDF, 0x0DDF},
        {0x1B35, 0x1B35},   {0x302E, 0x302F},   {0xFF9E, 0xFF9F},   {0x1133E, 0x1133E},
        {0x11357, 0x11357}, {0x114B0, 0x114B0}, {0x114BD, 0x114BD}, {0x115AF, 0x115AF},
        {0x1D165, 0x1D165}, {0x1D16E, 0x1D172}, {0x1F3FB, 0x1F3FF},
    };
    for (const auto& r : OTHER_EXTEND) {
        if (cp >= r.lo && cp <= r.hi) return true;
    }
    return false;
}

void append_utf8(std::string& out, char32_t cp) {
    char bytes[6];
    out.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(cp, bytes)));
}

void append_code_escape(std::string& out, char32_t cp) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += "\\u{";
    int shift = 20;
    while (shift > 0 && ((cp >> shift) & 0xF) == 0) shift -= 4;
    for (; shift >= 0; shift -= 4) out += HEX[(cp >> shift) & 0xF];
    out += '}';
}

}  // namespace

std::string quoted_literal(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    out += '"';
    size_t pos = 0;
    while (pos < value.size()) {
        // A sequence that is not well-formed stands for one replaced byte.
        const Utf8Sequence seq = decode_utf8_at(value, pos);
        const char32_t cp = seq.len != 0 ? static_cast<char32_t>(seq.cp) : REPLACEMENT;
        pos += seq.len != 0 ? seq.len : 1;
        switch (cp) {
            case U'\\':
                out += "\\\\";
                continue;
            case U'"':
                out += "\\\"";
                continue;
            case U'\t':
                out += "\\t";
                continue;
            case U'\r':
                out += "\\r";
                continue;
            case U'\n':
                out += "\\n";
                continue;
            case U'\0':
                // "\0" before a digit would read as an octal escape (or fail in strict code).
                if (pos < value.size() && value[pos] >= '0' && value[pos] <= '9') {
                    out += "\\u{0}";
                } else {
                    out += "\\0";
                }
                continue;
            default:
                break;
        }
        if (!is_printable(cp) || is_grapheme_extend(cp)) {
            append_code_escape(out, cp);
        } else {
            append_utf8(out, cp);
        }
    }
    out += '"';
    return out;
}

namespace {

struct Global {
    std::string_view name, value;
};

// One line a global, `window.NAME="value";`, then the bridge.
std::string bridge_after(std::initializer_list<Global> globals) {
    const std::string_view bridge = embedded::bridge_js;
    std::size_t size = bridge.size();
    for (const Global& g : globals) size += g.name.size() + g.value.size() + 16;
    std::string out;
    out.reserve(size);
    for (const Global& g : globals) {
        out += "window.";
        out += g.name;
        out += '=';
        out += quoted_literal(g.value);
        out += ";\n";
    }
    out += bridge;
    return out;
}

}  // namespace

std::string main_init_script(std::string_view start_url, std::string_view boot_lang) {
    return bridge_after({{"__VL_PANEL_URL", start_url}, {"__VL_BOOT_LANG", boot_lang}});
}

std::string secondary_init_script() {
    // The built-in address always parses; its own text is the fallback all the same.
    const auto parsed = fw::Url::parse(settings::PANEL_START_URL);
    const std::string start = parsed ? parsed->href() : std::string(settings::PANEL_START_URL);
    return bridge_after({{"__VL_PANEL_URL", start}});
}

}  // namespace velun
