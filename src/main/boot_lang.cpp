#include "main/boot_lang.hpp"

#include "main/text.hpp"

namespace velun {

std::string boot_language() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = env_text(name);
        if (!value) continue;
        std::string lang = unicode_lower(value->substr(0, value->find_first_of("_.-@")));
        if (lang.size() == 2) return lang;
    }
    return {};
}

}  // namespace velun
