/*
 * Pins down how the access rules decide whether a page may call a command, from the bottom up:
 * glob matching of labels, origin patterns matched against URLs, and the check that combines both.
 * The larger tests are tables whose rows run through one loop, with the row's input printed on
 * failure, so a new rule usually means a new row. The tests share no state.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/acl.hpp"

namespace {

// A pattern must cover the whole text, and case counts. A star may stand for nothing, so
// "velun-battle-*" takes "velun-battle-", but the final hyphen is literal and "velun-battle"
// fails.
TEST(Glob, MatchesWholeLabels) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    // Bracket edge cases: a ']' placed first, also after '!', is a member of the set; a '-' at the
    // end is literal; '^' negates like '!'. An unclosed '[' stands for itself, so "[a" matches the
    // text "[a" and not "a".
    const Case cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "xmain", false},
        {"main", "mainx", false},
        {"main", "", false},
        {"", "", true},
        {"", "a", false},
        {"*", "", true},
        {"*", "anything-at.all", true},
        {"velun-battle-*", "velun-battle-", true},
        {"velun-battle-*", "velun-battle-7", true},
        {"velun-battle-*", "velun-battle", false},
        {"velun-battle-*", "Velun-battle-x", false},
        {"private-*", "private-", true},
        {"private-*", "xprivate-a", false},
        {"*-x", "a-b-x", true},
        {"*-x", "a-b-xx", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYcZ", false},
        {"**", "x", true},
        {"?", "a", true},
        {"?", "", false},
        {"?", "ab", false},
        {"w?n", "win", true},
        {"[abc]", "b", true},
        {"[abc]", "d", false},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "Bx", false},
        {"[0-9][0-9]", "42", true},
        {"[!a-c]", "d", true},
        {"[!a-c]", "a", false},
        {"[^a-c]", "z", true},
        {"[^a-c]", "b", false},
        {"[]]", "]", true},
        {"[!]]", "]", false},
        {"[a-]", "-", true},
        {"[", "[", true},  // unclosed: a literal
        {"[a", "[a", true},
        {"[a", "a", false},
        {"*[0-9]", "tab-3", true},
        {"*[0-9]", "tab-x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(fw::glob_match(c.pattern, c.text), c.match)
            << "pattern " << c.pattern << " text " << c.text;
}

TEST(Glob, StaysFastOnHostilePatterns) {
    // Backtracking over many stars must not explode.
    std::string pattern(60, '*');
    pattern += "b";
    // No 'b' occurs in the text, so a matcher that tries every split among the stars would run
    // practically forever before giving up. No time is measured; the test only has to finish.
    EXPECT_FALSE(fw::glob_match(pattern, std::string(5000, 'a')));
    EXPECT_TRUE(fw::glob_match("*a*a*a*a*a*a*a*a*b", std::string(3000, 'a') + "b"));
}

TEST(UrlPattern, CompilesOnlyOrigins) {
    for (const char* ok : {"https://care.velun.test", "https://*.velun.test", "https://x.test/",
                           "HTTPS://Care.Velun.Test", "http://a.test:8080", "https://a.test:443"})
        EXPECT_TRUE(fw::UrlPattern::compile(ok).ok()) << ok;
    // Anything beyond the origin is refused, even "/x" after a valid port. The port must be a
    // whole number in range: 99999 exceeds 65535, and "8x" may not be read as 8.
    for (const char* bad :
         {"", "care.velun.test", "://a.test", "https://", "https://a.test/app", "https://a.test?x",
          "https://a.test#f", "https://a.test:", "https://a.test:99999", "https://a.test:8x",
          "https://a b.test", "1https://a.test", "https://a.test:443/x"}) {
        auto r = fw::UrlPattern::compile(bad);
        EXPECT_FALSE(r.ok()) << bad;
        if (!r.ok()) {
            // The message has to quote the pattern so that a bad entry can be found; for the empty
            // pattern this holds trivially, as find("") gives 0.
            EXPECT_NE(r.error().find(bad), std::string::npos);
        }
    }
}

TEST(UrlPattern, MatchesSchemeHostAndDefaultPortOnly) {
    struct Case {
        const char* pattern;
        const char* url;
        bool match;
    };
    // Path, query and fragment play no part, and a port left out means the scheme's default on
    // either side, so an https pattern with port 443 matches a URL without a port. The star spans
    // several labels, as in "a.b.c.velun.test", but the dot after it is required, which shuts out
    // both "velun.test" and "evilvelun.test".
    const Case cases[] = {
        {"https://care.velun.test", "https://care.velun.test/", true},
        {"https://care.velun.test", "https://care.velun.test/app/care-board?standalone=1#x", true},
        {"https://care.velun.test", "https://CARE.velun.test/a", true},
        {"https://care.velun.test", "https://care.velun.test:443/a", true},
        {"https://care.velun.test", "https://care.velun.test:8443/a", false},
        {"https://care.velun.test", "http://care.velun.test/", false},
        {"https://care.velun.test", "wss://care.velun.test/", false},
        {"https://care.velun.test", "https://care.velun.test.evil.test/", false},
        {"https://care.velun.test", "https://xcare.velun.test/", false},
        {"https://care.velun.test", "https://velun.test/", false},
        {"https://*.velun.test", "https://care.velun.test/x", true},
        {"https://*.velun.test", "https://a.b.c.velun.test/x", true},
        {"https://*.velun.test", "https://velun.test/", false},
        {"https://*.velun.test", "https://evilvelun.test/", false},
        {"https://*.velun.test", "https://velun.test.evil.test/", false},
        {"https://*.velun.test", "https://a.velun.test:8443/", false},
        {"https://*.velun.test", "http://a.velun.test/", false},
        {"https://a.test:8443", "https://a.test:8443/x", true},
        {"https://a.test:8443", "https://a.test/x", false},
        {"https://a.test:443", "https://a.test/x", true},
    };
    for (const auto& c : cases) {
        auto pattern = fw::UrlPattern::compile(c.pattern);
        auto url = fw::Url::parse(c.url);
        // ASSERT, not EXPECT, because both results are dereferenced next.
        ASSERT_TRUE(pattern.ok()) << c.pattern;
        ASSERT_TRUE(url.ok()) << c.url;
        EXPECT_EQ(pattern->matches(*url), c.match) << c.pattern << " vs " << c.url;
    }
}

// Builds a grant for remote pages. The result of compile is dereferenced unchecked, so pass only
// valid patterns.
fw::CommandGrant remote(const char* pattern, std::vector<std::string> windows,
                        std::vector<std::string> webviews = {}) {
    fw::CommandGrant g;
    g.url = *fw::UrlPattern::compile(pattern);
    g.windows = std::move(windows);
    g.webviews = std::move(webviews);
    return g;
}

TEST(CheckAccess, DeniedFirstThenAnyAdmittingEntry) {
    fw::ResolvedAccess access;
    fw::CommandGrant local;
    local.app_local = true;
    local.windows = {"main"};
    // Window and web view lists are alternatives: "view-1" in window "x" is admitted for b.test
    // though "x" is not in the window list.
    access.allowed["cmd"] = {local, remote("https://a.test", {"main"}),
                             remote("https://b.test", {"nope"}, {"view-*"})};
    // The star admits every window, so only the denied entry can turn "side" away.
    access.allowed["both"] = {remote("https://a.test", {"*"})};
    access.denied["both"] = {remote("https://a.test", {"side"})};
    auto a = *fw::Url::parse("https://a.test/p");
    auto b = *fw::Url::parse("https://b.test/p");

    struct Case {
        const char* key;
        const char* window;
        const char* webview;
        bool app_local;
        const fw::Url* url;
        bool admitted;
    };
    const Case cases[] = {
        {"cmd", "main", "main", true, nullptr, true},
        {"cmd", "other", "other", true, nullptr, false},
        {"cmd", "main", "main", false, &a, true},
        {"cmd", "main", "main", false, &b, false},  // b admits by web view label only
        {"cmd", "x", "view-1", false, &b, true},
        {"cmd", "main", "main", false, nullptr, false},  // remote without an address
        {"both", "main", "main", false, &a, true},
        {"both", "side", "side", false, &a, false},  // denied wins
        {"absent", "main", "main", true, nullptr, false},
        {"cmd ", "main", "main", true, nullptr, false},
        {"CMD", "main", "main", true, nullptr, false},
    };
    for (const auto& c : cases) {
        fw::CallOrigin from{c.window, c.webview, c.app_local, c.url};
        auto r = fw::check_access(access, c.key, from);
        EXPECT_EQ(r.ok(), c.admitted) << c.key << " " << c.window << " " << c.webview;
        if (!r.ok()) {
            EXPECT_EQ(r.error(), "Command " + std::string(c.key) + " not allowed by ACL");
        }
    }
}

}  // namespace
