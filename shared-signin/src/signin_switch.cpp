/*
 * Reads one environment switch that fails open: text that is unset or not valid UTF-8 means on.
 */
#include "signin_switch.hpp"

#include <cstdlib>

#include "utf8_text.hpp"

namespace velun {

bool shared_signin_enabled() {
    const char* value = std::getenv("VELUN_SHARED_SIGNIN");
    if (value == nullptr) return true;
    std::string_view v(value);
    if (!is_utf8(v)) return true;
    return trim_unicode_space(v) != "0";
}

}  // namespace velun
