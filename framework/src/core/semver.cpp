/*
 * Parses a semantic version into three numbers and the optional pre-release and build texts, and
 * writes it back. SemVer::parse() cuts the text from the right, build first and then pre-release,
 * checks the identifiers of each, and reads what is left as exactly three numbers.
 */
#include <cctype>
#include <charconv>

#include "framework/context.hpp"

namespace fw {

namespace {

bool is_ident_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
}

// True for an empty string, so callers rule that out first.
bool all_digits(std::string_view s) {
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-]; numeric ones of a pre-release carry
// no leading zero.
bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
    if (s.empty()) return false;
    std::size_t start = 0;
    while (true) {
        auto dot = s.find('.', start);
        std::string_view part = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (part.empty()) return false;
        for (char c : part)
            if (!is_ident_char(c)) return false;
        // "0" and "01a" pass, "01" does not.
        if (numeric_no_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0')
            return false;
        if (dot == std::string_view::npos) return true;
        start = dot + 1;
    }
}

bool parse_number(std::string_view s, std::uint64_t& out) {
    if (s.empty() || !all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // Digits alone are not enough: a number too large for 64 bits sets `ec` and is refused.
    return ec == std::errc() && ptr == s.data() + s.size();
}

}  // namespace

Result<SemVer> SemVer::parse(std::string_view text) {
    auto bad = [&] { return fail("invalid semantic version `" + std::string(text) + "`"); };
    std::string_view core = text;
    SemVer v;
    // The '+' goes first because build text may contain '-': "1.0.0+a-b" has no pre-release.
    if (auto plus = core.find('+'); plus != std::string_view::npos) {
        v.build = std::string(core.substr(plus + 1));
        if (!valid_identifiers(v.build, false)) return bad();
        core = core.substr(0, plus);
    }
    if (auto dash = core.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(core.substr(dash + 1));
        if (!valid_identifiers(v.pre, true)) return bad();
        core = core.substr(0, dash);
    }
    auto d1 = core.find('.');
    if (d1 == std::string_view::npos) return bad();
    auto d2 = core.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return bad();
    if (!parse_number(core.substr(0, d1), v.major) ||
        !parse_number(core.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
        !parse_number(core.substr(d2 + 1), v.patch))
        return bad();
    return v;
}

std::string SemVer::to_string() const {
    std::string s =
        std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    if (!pre.empty()) s += "-" + pre;
    if (!build.empty()) s += "+" + build;
    return s;
}

}  // namespace fw
