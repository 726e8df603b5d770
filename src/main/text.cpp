#include "main/text.hpp"

#include <cstdlib>

#include <glib.h>

#include "utf8_text.hpp"

namespace velun {

std::string_view first_code_points(std::string_view text, std::size_t count) {
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t n = 0; n < count && p < end; ++n) p = g_utf8_next_char(p);
    return {text.data(), static_cast<std::size_t>(p - text.data())};
}

std::string to_utf8_lossy(std::string_view bytes) {
    g_autofree gchar* fixed = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    return fixed;
}

std::string unicode_lower(std::string_view text) {
    g_autofree gchar* low = g_utf8_strdown(text.data(), static_cast<gssize>(text.size()));
    return low;
}

std::optional<std::string> env_text(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || !is_utf8(v)) return std::nullopt;
    return std::string(v);
}

}  // namespace velun
