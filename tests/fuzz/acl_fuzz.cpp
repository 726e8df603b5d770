// Input: PATTERN '\n' TEXT. PATTERN is tried as a label glob against TEXT and as a remote-page
// URL pattern against TEXT read as a URL; the properties below hold for any glob and pattern.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/acl.hpp"
#include "framework/url.hpp"
#include "fuzz_check.hpp"

namespace {

bool is_glob_meta(char c) {
    return c == '*' || c == '?' || c == '[';
}

void check_glob(std::string_view pattern, std::string_view text) {
    const bool hit = fw::glob_match(pattern, text);

    // Widening a pattern with a leading or trailing run never loses a match.
    if (hit) {
        FUZZ_CHECK(fw::glob_match("*" + std::string(pattern), text));
        FUZZ_CHECK(fw::glob_match(std::string(pattern) + "*", text));
    }

    std::string literal;
    for (char c : pattern)
        if (!is_glob_meta(c)) literal.push_back(c);
    if (literal.size() == pattern.size()) FUZZ_CHECK(hit == (pattern == text));
    FUZZ_CHECK(fw::glob_match(literal, literal));
    FUZZ_CHECK(fw::glob_match("*" + literal + "*", text) ==
               (text.find(literal) != std::string_view::npos));
    FUZZ_CHECK(fw::glob_match(literal + "*", text) == text.starts_with(literal));
    FUZZ_CHECK(fw::glob_match("*" + literal, text) == text.ends_with(literal));

    FUZZ_CHECK(fw::glob_match(std::string(text.size(), '?'), text));
    FUZZ_CHECK(!fw::glob_match(std::string(text.size() + 1, '?'), text));

    // Classes built from the input's own bytes: a member, its negation, a range.
    if (text.empty()) return;
    const char c = text[0];
    const std::string one(1, c);
    if (c != '!' && c != '^') {
        FUZZ_CHECK(fw::glob_match("[" + one + "]", one));
        FUZZ_CHECK(!fw::glob_match("[!" + one + "]", one));
        FUZZ_CHECK(!fw::glob_match("[^" + one + "]", one));
    }
    if (pattern.size() >= 2) {
        const char lo = pattern[0], hi = pattern[1];
        if (lo != '!' && lo != '^' && hi != ']') {
            const auto u = [](char x) { return static_cast<unsigned char>(x); };
            FUZZ_CHECK(fw::glob_match(std::string{'[', lo, '-', hi, ']'}, one) ==
                       (u(lo) <= u(c) && u(c) <= u(hi)));
        }
    }
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A compiled pattern admits the URL written like the pattern itself, each '*' in the host
// filled in with `filler`, whenever the URL parser keeps that host as written.
void check_self_match(const fw::UrlPattern& pattern, std::string_view filler) {
    const std::string& text = pattern.text();
    const auto sep = text.find("://");
    FUZZ_CHECK(sep != std::string::npos);
    const auto host_end = text.find_first_of(":/?#", sep + 3);
    const std::size_t host_len =
        (host_end == std::string::npos ? text.size() : host_end) - (sep + 3);

    std::string host;
    for (char c : std::string_view(text).substr(sep + 3, host_len)) {
        if (c == '*')
            host.append(filler);
        else
            host.push_back(c);
    }
    const std::string concrete = text.substr(0, sep + 3) + host +
                                 (host_end == std::string::npos ? "" : text.substr(host_end));
    const auto url = fw::Url::parse(concrete);
    if (!url || !url->has_host() || url->host() != ascii_lower(host)) return;
    FUZZ_CHECK(pattern.matches(*url));
}

std::string host_filler(std::string_view text) {
    std::string out;
    for (char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.')
            out.push_back(c);
        if (out.size() == 16) break;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [pattern, text] = fuzz::split_line({reinterpret_cast<const char*>(data), size});
    check_glob(pattern, text);

    const auto compiled = fw::UrlPattern::compile(pattern);
    if (!compiled) {
        FUZZ_CHECK(
            compiled.error().starts_with("invalid url pattern `" + std::string(pattern) + "`: "));
        return 0;
    }
    FUZZ_CHECK(compiled->text() == pattern);
    check_self_match(*compiled, "");
    check_self_match(*compiled, host_filler(text));
    if (const auto url = fw::Url::parse(text)) (void)compiled->matches(*url);
    return 0;
}
