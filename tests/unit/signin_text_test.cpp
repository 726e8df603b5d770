/*
 * Tests the small text helpers of sign-in: recognising a Persian locale, reading the on/off
 * switch, percent-encoding, and cutting a URL down to its path. The last test chains them, since
 * the path taken from the panel's start URL becomes an encoded parameter of the hand-off URL.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "signin_lang.hpp"
#include "signin_switch.hpp"
#include "signin_url.hpp"
#include "velun/settings.hpp"

namespace velun {
namespace {

// Case and surrounding Unicode blanks do not matter. The code must end at the end of the text or
// at a separator such as _, - or @, so "fa_" passes while "far" does not.
TEST(SigninText, PersianLanguage) {
    struct Case {
        std::string text;
        bool persian;
    } cases[] = {
        {"fa", true},
        {"FA", true},
        {"fa_IR.UTF-8", true},
        {"fa-IR", true},
        {"fas", true},
        {"fa@latin", true},
        {"per", true},
        {"pes", true},
        {"prs", true},
        {"  fa_IR \t", true},
        {" PER\n", true},
        {"fa_", true},
        {"\xE3\x80\x80"
         "fa\xC2\xA0",
         true},  // Unicode blanks around it
        {"far", false},
        {"f", false},
        {"en_US.UTF-8", false},
        {"POSIX", false},
        {"_fa", false},
        {"", false},
        {"   ", false},
        {"\xEF\xBD\x86\xEF\xBD\x81", false},  // full-width "fa"
        {"fa\xE2\x80\x8B", false},            // zero-width space is not white space
    };
    for (const Case& c : cases) EXPECT_EQ(is_persian_language(c.text), c.persian) << c.text;
}

// Only a single 0, after trimming, turns the feature off. Unset, empty, invalid or other words
// such as "off" leave it on.
TEST(SigninText, SharedSigninSwitch) {
    struct Case {
        std::optional<std::string> value;
        bool enabled;
    } cases[] = {
        {std::nullopt, true}, {"0", false},           {" 0 ", false},
        {"0\n", false},       {"\t0\xC2\xA0", false}, {"00", true},
        {"false", true},      {"off", true},          {"", true},
        {"1", true},          {"0\xff", true},        {"\xff", true},
    };
    for (const Case& c : cases) {
        if (c.value) {
            setenv("VELUN_SHARED_SIGNIN", c.value->c_str(), 1);
        } else {
            unsetenv("VELUN_SHARED_SIGNIN");
        }
        EXPECT_EQ(shared_signin_enabled(), c.enabled) << c.value.value_or("(unset)");
    }
    // Leaves the variable unset for later tests in the same process.
    unsetenv("VELUN_SHARED_SIGNIN");
}

// Works byte by byte with upper-case hex, so the two bytes of one accented letter give two
// escapes.
TEST(SigninText, EncodeComponent) {
    struct Case {
        std::string text, encoded;
    } cases[] = {
        {"", ""},
        {"azAZ09-._~", "azAZ09-._~"},
        {"a b", "a%20b"},
        {"/?&=%#+", "%2F%3F%26%3D%25%23%2B"},
        {"\xC3\xA9", "%C3%A9"},
        {std::string("\0\xff", 2), "%00%FF"},
    };
    for (const Case& c : cases) EXPECT_EQ(encode_component(c.text), c.encoded) << c.text;
}

// Slashes that directly follow the host shrink to one, while later double slashes stay. Without a
// scheme the text up to the first slash counts as the host, so "foo/bar" gives "/bar".
TEST(SigninText, PathOfUrl) {
    struct Case {
        std::string url, path;
    } cases[] = {
        {"https://care.velun.test", "/"},
        {"https://care.velun.test/", "/"},
        {"https://care.velun.test?x=1", "/?x=1"},
        {"https://care.velun.test#top", "/#top"},
        {"https://care.velun.test//a//b", "/a//b"},
        {"  https://care.velun.test/p \n", "/p"},
        {"foo/bar", "/bar"},
        {"https://u:p@h:8443/a%20b?q=/x#f", "/a%20b?q=/x#f"},
        {"https://h/app/care-board?standalone=1&sv=1.0.0.13",
         "/app/care-board?standalone=1&sv=1.0.0.13"},
        {"https://h///", "/"},
        {"", "/"},
        {"x://y://z/w", "/z/w"},  // only the first "://" counts
    };
    for (const Case& c : cases) EXPECT_EQ(path_of_url(c.url), c.path) << c.url;
}

// The ? and & of the inner path must be escaped, or sv would become a parameter of the outer URL.
// The ticket's + becomes %2B because a bare one is often read as a blank.
TEST(SigninText, HandOffUrl) {
    const std::string expected = std::string(settings::PLATFORM_ORIGIN) +
                                 "/api/sso/session?ticket=t%2Bk%2Fx%3D%3D0123456789"
                                 "&next=%2Fapp%2Fcare-board%3Fstandalone%3D1%26sv%3D1.0.0.13";
    EXPECT_EQ(session_handoff_url("t+k/x==0123456789", path_of_url(settings::PANEL_START_URL)),
              expected);
}

}  // namespace
}  // namespace velun
