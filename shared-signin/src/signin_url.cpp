/*
 * Builds the session hand-off address from a fixed origin and two percent-encoded values, and cuts
 * URL text down to its part after the host. Encoding keeps a "&" or "#" inside a value from ending
 * its query parameter early.
 */
#include "signin_url.hpp"

#include "utf8_text.hpp"
#include "velun/settings.hpp"

namespace velun {

std::string encode_component(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Three bytes per input byte is the worst case, so the loop never reallocates.
    out.reserve(text.size() * 3);
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_' || c == '~';
        if (keep) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string path_of_url(std::string_view url) {
    std::string_view t = trim_unicode_space(url);
    if (auto scheme_end = t.find("://"); scheme_end != std::string_view::npos) {
        t.remove_prefix(scheme_end + 3);
    }
    std::size_t at = t.find_first_of("/?#");
    std::string result;
    if (at == std::string_view::npos) {
        result = "/";
    } else if (t[at] == '/') {
        result = std::string(t.substr(at));
    } else {
        result = "/";
        result.append(t.substr(at));
    }
    std::size_t drop = 0;
    while (result.size() - drop > 1 && result[drop] == '/' && result[drop + 1] == '/') ++drop;
    return result.substr(drop);
}

std::string session_handoff_url(std::string_view ticket, std::string_view next_path) {
    std::string url(settings::PLATFORM_ORIGIN);
    url.append("/api/sso/session?ticket=");
    url.append(encode_component(ticket));
    url.append("&next=");
    url.append(encode_component(next_path));
    return url;
}

}  // namespace velun
