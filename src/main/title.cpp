#include "main/title.hpp"

#include "main/text.hpp"
#include "signin_lang.hpp"
#include "utf8_text.hpp"

namespace velun {

namespace {

constexpr const char* PERSIAN_MAIN_TITLE = "میزِ مراقبت";
constexpr const char* ENGLISH_MAIN_TITLE = "Care";
constexpr const char* SECONDARY_TITLE = "ولون";

std::optional<std::string> trimmed_nonempty(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string_view t = trim_unicode_space(*value);
    if (t.empty()) return std::nullopt;
    return std::string(t);
}

bool interface_is_persian() {
    std::optional<std::string> locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = trimmed_nonempty(env_text(name));
        if (locale) break;
    }
    if (!locale) return false;
    if (*locale == "C" || *locale == "POSIX" || locale->rfind("C.", 0) == 0) return false;

    if (auto language = trimmed_nonempty(env_text("LANGUAGE"))) {
        std::string_view rest = *language;
        while (true) {
            std::size_t colon = rest.find(':');
            std::string_view piece = trim_unicode_space(rest.substr(0, colon));
            if (!piece.empty()) return is_persian_language(piece);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    return is_persian_language(*locale);
}

}  // namespace

std::string localized_window_title() {
    return interface_is_persian() ? PERSIAN_MAIN_TITLE : ENGLISH_MAIN_TITLE;
}

std::string default_window_title(const std::optional<std::string>& title) {
    return title ? *title : SECONDARY_TITLE;
}

}  // namespace velun
