/*
 * Decides whether a call coming from a web page may run a given command. check_access() looks the
 * command key up in the denied and allowed grants, and each grant is tested against the origin of
 * the call: first local or remote by URL, then the webview or window label by glob.
 * UrlPattern::compile() turns the text of a remote grant into a lower-case scheme and host and an
 * optional port, so matches() can compare the parts directly. Nothing here keeps state between
 * calls.
 */
#include "framework/acl.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace fw {

namespace {

// Matches one bracket class starting at pattern[i] == '['. Sets `next` past the closing ']'.
// Returns nullopt when the class is not closed, so the caller treats '[' as a literal.
std::optional<bool> match_class(std::string_view pattern, std::size_t i, char c,
                                std::size_t& next) {
    std::size_t j = i + 1;
    bool negate = false;
    if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) {
        negate = true;
        ++j;
    }
    bool hit = false;
    bool first = true;
    while (j < pattern.size()) {
        char lo = pattern[j];
        // A ']' right after the opening (or the negation) is a member, not the end.
        if (lo == ']' && !first) {
            next = j + 1;
            // For `[!a]` and the character 'b', hit is false and negate is true, so the class
            // matches.
            return hit != negate;
        }
        first = false;
        // A '-' makes a range only with a member after it: `[a-c]` is a range, while `[a-]` holds
        // 'a' and '-'.
        if (j + 2 < pattern.size() && pattern[j + 1] == '-' && pattern[j + 2] != ']') {
            char hi = pattern[j + 2];
            // Compared as unsigned bytes, since a signed char would put bytes above 127 before the
            // ASCII ones.
            auto uc = static_cast<unsigned char>(c);
            if (static_cast<unsigned char>(lo) <= uc && uc <= static_cast<unsigned char>(hi))
                hit = true;
            j += 3;
        } else {
            if (lo == c) hit = true;
            ++j;
        }
    }
    return std::nullopt;
}

// A local grant admits only local calls, and a remote grant only calls with a URL its pattern
// matches. After that one matching label is enough, of the webview or the window; a grant with
// both lists empty admits nobody.
bool grant_admits(const CommandGrant& g, const CallOrigin& from) {
    if (g.app_local) {
        if (!from.app_local) return false;
    } else {
        if (from.app_local || from.url == nullptr || !g.url || !g.url->matches(*from.url))
            return false;
    }
    for (const auto& p : g.webviews)
        if (glob_match(p, from.webview_label)) return true;
    for (const auto& p : g.windows)
        if (glob_match(p, from.window_label)) return true;
    return false;
}

bool any_admits(const std::map<std::string, std::vector<CommandGrant>>& list,
                const std::string& key, const CallOrigin& from) {
    auto it = list.find(key);
    // A key without grants is neither denied nor allowed, and check_access() refuses it for want
    // of an allowing grant.
    if (it == list.end()) return false;
    return std::any_of(it->second.begin(), it->second.end(),
                       [&](const CommandGrant& g) { return grant_admits(g, from); });
}

}  // namespace

// The whole text must match, not a part of it. Comparison is by byte and case-sensitive, so '?'
// stands for one byte, not one UTF-8 character.
bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative with one backtrack point: the last '*' seen. Linear in practice and never
    // exponential, whatever the pattern.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size()) {
            char pc = pattern[p];
            if (pc == '*') {
                // The star first matches nothing; `mark` remembers where its match would end.
                star = p++;
                mark = t;
                continue;
            }
            if (pc == '?') {
                ++p;
                ++t;
                continue;
            }
            if (pc == '[') {
                std::size_t next = 0;
                auto r = match_class(pattern, p, text[t], next);
                if (r.has_value()) {
                    if (*r) {
                        p = next;
                        ++t;
                        continue;
                    }
                } else if (text[t] == '[') {
                    ++p;
                    ++t;
                    continue;
                }
            } else if (pc == text[t]) {
                ++p;
                ++t;
                continue;
            }
        }
        if (star == std::string_view::npos) return false;
        // Lets the last star swallow one more byte and tries again. With `a*bc` on "abbc", the 'c'
        // fails against the second 'b', so t returns to 2, and "bc" then matches to the end.
        p = star + 1;
        t = ++mark;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up, so anything but trailing stars left in the pattern means no match.
    return p == pattern.size();
}

Result<UrlPattern> UrlPattern::compile(std::string_view text) {
    auto bad = [&](std::string_view why) {
        return fail("invalid url pattern `" + std::string(text) + "`: " + std::string(why));
    };
    auto colon = text.find("://");
    if (colon == std::string_view::npos || colon == 0) return bad("no scheme");
    UrlPattern out;
    out.text_ = std::string(text);
    for (std::size_t i = 0; i < colon; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        bool ok =
            std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
        if (!ok) return bad("bad scheme");
        out.scheme_.push_back(static_cast<char>(std::tolower(c)));
    }
    std::string_view rest = text.substr(colon + 3);
    auto host_end = rest.find_first_of(":/?#");
    std::string_view host = rest.substr(0, host_end);
    if (host.empty()) return bad("no host");
    // A '*' is kept as a wildcard. An IPv6 literal such as [::1] was cut at its first colon and
    // fails here on the '['.
    for (char ch : host) {
        auto c = static_cast<unsigned char>(ch);
        if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '*'))
            return bad("unsupported host");
        out.host_.push_back(static_cast<char>(std::tolower(c)));
    }
    rest = host_end == std::string_view::npos ? std::string_view{} : rest.substr(host_end);
    if (!rest.empty() && rest.front() == ':') {
        auto port_end = rest.find_first_of("/?#", 1);
        std::string_view digits = rest.substr(
            1, port_end == std::string_view::npos ? std::string_view::npos : port_end - 1);
        unsigned value = 0;
        // Checking `ptr` against the end refuses "80x", and the range test comes before the
        // narrowing below, where 70000 would become 4464.
        auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size() ||
            value > 65535)
            return bad("bad port");
        // The scheme's default port is left unset, so a pattern that spells it out equals one
        // without a port.
        if (default_port(out.scheme_) != value) out.port_ = static_cast<std::uint16_t>(value);
        rest = port_end == std::string_view::npos ? std::string_view{} : rest.substr(port_end);
    }
    // Only origins are granted; a pattern naming a path, query or fragment is not one.
    if (!(rest.empty() || rest == "/")) return bad("only scheme, host and port are supported");
    return out;
}

bool UrlPattern::matches(const Url& url) const {
    if (url.scheme() != scheme_ || !url.has_host()) return false;
    if (url.port() != port_) return false;
    // compile() lets no '?' or '[' into the host, so '*' is the only wildcard left.
    return glob_match(host_, url.host());
}

std::string acl_refusal(std::string_view key) {
    return "Command " + std::string(key) + " not allowed by ACL";
}

Status check_access(const ResolvedAccess& access, std::string_view key, const CallOrigin& from) {
    const std::string k(key);
    // A matching denial wins over any number of allowing grants, and a call that matches no grant
    // at all is refused too.
    if (any_admits(access.denied, k, from) || !any_admits(access.allowed, k, from))
        return fail(acl_refusal(key));
    return {};
}

}  // namespace fw
