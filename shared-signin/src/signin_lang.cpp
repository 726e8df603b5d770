/*
 * Matches a tag's leading part, ASCII-lowercased, against fixed codes.
 */
#include "signin_lang.hpp"

#include <string>

#include "utf8_text.hpp"

namespace velun {

bool is_persian_language(std::string_view text) {
    std::string_view t = trim_unicode_space(text);
    if (t.empty()) return false;
    // "FA_IR.UTF-8" is cut to "FA"; with no separator, npos keeps the whole text.
    std::string primary(t.substr(0, t.find_first_of("-.@_")));
    for (char& c : primary) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return primary == "fa" || primary == "fas" || primary == "per" || primary == "pes" ||
           primary == "prs";
}

}  // namespace velun
