#include "main/text.hpp"

#include <cstdlib>

#include <glib.h>

namespace velun {

bool is_valid_utf8(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
}

bool is_white_space(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
           cp == 0x205F || cp == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end && is_white_space(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
    while (end > begin) {
        const char* prev = g_utf8_find_prev_char(begin, end);
        if (prev == nullptr || !is_white_space(g_utf8_get_char(prev))) break;
        end = prev;
    }
    return {begin, static_cast<std::size_t>(end - begin)};
}

std::string_view first_code_points(std::string_view text, std::size_t count) {
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t n = 0; n < count && p < end; ++n) p = g_utf8_next_char(p);
    return {text.data(), static_cast<std::size_t>(p - text.data())};
}

std::string to_utf8_lossy(std::string_view bytes) {
    gchar* fixed = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string out(fixed);
    g_free(fixed);
    return out;
}

std::string unicode_lower(std::string_view text) {
    gchar* low = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    std::string out(low);
    g_free(low);
    return out;
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace velun
