/*
 * Checks what the shell settles at startup from its arguments and environment: the first address,
 * two WebKit variables, the window titles and the boot language. The environment tests wrap each
 * table row in a ScopedEnv, which puts the old values back at the end of the loop body, so rows
 * cannot affect each other. The function under test has to be called while that scope is alive. In
 * the rows nullptr means unset, which is not the same as an empty string.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velun/settings.hpp>

#include "framework/url.hpp"
#include "main/boot_lang.hpp"
#include "main/start_url.hpp"
#include "main/title.hpp"
#include "main/webkit_env.hpp"
#include "support/e2e.hpp"
#include "unit/shell_test_env.hpp"

namespace velun::test {
namespace {

TEST(ShellStartUrl, OnlyAnHttpsUrlOnThePanelHostInFirstPositionReplacesTheDefault) {
    const std::string host = panel_host();
    const std::string dflt(settings::PANEL_START_URL);
    struct Case {
        std::vector<std::string> args;
        std::string expected;
    };
    const std::string path = "https://" + host + "/app/care-board/x?y=1#z";
    const std::string upper_scheme = "HTTPS://" + host + "/app";
    const std::string upper_host = "https://" + upper(host) + "/App";
    const std::string with_port = "https://" + host + ":8443/app";
    const std::string with_user = "https://u:p@" + host + "/app";
    // Element 0 is the program name and element 1 the only candidate. Scheme and host are compared
    // without regard to case, and port and user part do not matter. An accepted address is
    // returned unchanged, unlike in second_instance_url, which normalises it.
    const Case cases[] = {
        {{"velun"}, dflt},
        {{"velun", path}, path},
        {{"velun", upper_scheme}, upper_scheme},  // passed on as typed
        {{"velun", upper_host}, upper_host},
        {{"velun", with_port}, with_port},
        {{"velun", with_user}, with_user},
        {{"velun", "http://" + host + "/app"}, dflt},
        {{"velun", "https://other.test/app"}, dflt},
        {{"velun", "https://sub." + host + "/app"}, dflt},
        {{"velun", "mailto:someone@" + host}, dflt},  // no host
        {{"velun", "https://"}, dflt},                // does not parse
        {{"velun", "/app/care-board"}, dflt},         // not absolute
        {{"velun", ""}, dflt},
        {{"velun", "http://" + host + "/", path}, dflt},  // third position never counts
        {{"velun", with_port, path}, with_port},
    };
    for (const auto& c : cases) {
        std::string joined;
        // The brackets keep an empty argument visible in a failure message: {"velun", ""} prints
        // as [velun][].
        for (const auto& a : c.args) joined += "[" + a + "]";
        EXPECT_EQ(choose_start_url(c.args), c.expected) << joined;
    }
}

TEST(ShellWebkitEnv, SetOnlyWhenAbsent) {
    const char* names[] = {"WEBKIT_DISABLE_DMABUF_RENDERER", "WEBKIT_DISABLE_COMPOSITING_MODE"};
    struct Case {
        const char* before;
        const char* after;
    };
    // An empty value counts as present, so only the unset variable turns into "1".
    const Case cases[] = {{nullptr, "1"}, {"", ""}, {"0", "0"}, {"yes", "yes"}};
    for (const auto& c : cases) {
        // Both names are listed even when they are merely unset, so the scope also takes back the
        // "1" that apply_webkit_env_defaults writes.
        ScopedEnv env{{names[0], c.before}, {names[1], c.before}};
        apply_webkit_env_defaults();
        for (const char* n : names) {
            const char* v = std::getenv(n);
            ASSERT_NE(v, nullptr) << n;
            EXPECT_STREQ(v, c.after) << n << " before=" << (c.before ? c.before : "(unset)");
        }
    }
}

constexpr const char* PERSIAN = "میزِ مراقبت";
constexpr const char* ENGLISH = "Care";

TEST(ShellTitle, MainWindowTitleFollowsLocaleThenLanguageList) {
    struct Case {
        const char *language, *lc_all, *lc_messages, *lang, *expected;
    };
    // The first of LC_ALL, LC_MESSAGES and LANG that is not blank gives the locale. If there is
    // none, or it is C, C.UTF-8 or POSIX, the title is English and LANGUAGE has no say. Otherwise
    // the first non-blank entry of LANGUAGE beats the locale: " : en" with fa_IR.UTF-8 skips the
    // blank entry, finds en and gives English. POSIX.UTF-8 does not count as one of the plain
    // locales, so there LANGUAGE still decides.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "fa_IR.UTF-8", PERSIAN},
        {"fa:en", nullptr, nullptr, "en_US.UTF-8", PERSIAN},
        {"en", nullptr, nullptr, "fa_IR.UTF-8", ENGLISH},
        {"fa", nullptr, nullptr, nullptr, ENGLISH},
        {"fa", " ", "\t", "  ", ENGLISH},
        {"fa", "C", nullptr, nullptr, ENGLISH},
        {"fa", "C.UTF-8", nullptr, nullptr, ENGLISH},
        {"fa", "POSIX", nullptr, nullptr, ENGLISH},
        {nullptr, "   ", nullptr, "fa_IR", PERSIAN},
        {nullptr, "en_GB.UTF-8", nullptr, "fa_IR.UTF-8", ENGLISH},
        {nullptr, nullptr, "fa_IR", "en_US", PERSIAN},
        {":fa:", nullptr, nullptr, "en_US.UTF-8", PERSIAN},
        {":::", nullptr, nullptr, "fa_IR.UTF-8", PERSIAN},
        {" : en", nullptr, nullptr, "fa_IR.UTF-8", ENGLISH},
        {"fa", nullptr, nullptr, "POSIX.UTF-8", PERSIAN},
        {nullptr, "\xff\xfe", nullptr, "fa_IR", PERSIAN},  // not Unicode: counts as unset
        {nullptr, nullptr, nullptr, nullptr, ENGLISH},
    };
    for (const auto& c : cases) {
        ScopedEnv env{{"LANGUAGE", c.language},
                      {"LC_ALL", c.lc_all},
                      {"LC_MESSAGES", c.lc_messages},
                      {"LANG", c.lang}};
        EXPECT_EQ(localized_window_title(), c.expected)
            << "LANGUAGE=" << (c.language ? c.language : "-")
            << " LC_ALL=" << (c.lc_all ? c.lc_all : "-") << " LANG=" << (c.lang ? c.lang : "-");
    }
}

TEST(ShellTitle, SecondaryWindowTitle) {
    // Only a missing title gets the default; an empty one is kept as given.
    EXPECT_EQ(default_window_title(std::nullopt), "ولون");
    EXPECT_EQ(default_window_title(std::string()), "");
    EXPECT_EQ(default_window_title(std::string("Battle")), "Battle");
}

TEST(ShellBootLanguage, FirstLocaleWithATwoByteLanguagePart) {
    struct Case {
        const char *lc_all, *lc_messages, *lang, *expected;
    };
    // Unlike the title's locale choice, an unsuitable value does not end the search here. "fil"
    // has three letters, so fil_PH.UTF-8 is passed over and de_DE gives "de"; "C" likewise gives
    // way to fr.UTF-8. The language part ends at '_', '-', '.' or '@' and is lowered, and an empty
    // result means that no variable fitted.
    const Case cases[] = {
        {nullptr, "POSIX", "fa_IR.UTF-8", "fa"},
        {"fil_PH.UTF-8", nullptr, "de_DE", "de"},
        {nullptr, nullptr, "PT-br", "pt"},
        {nullptr, nullptr, "POSIX", ""},
        {nullptr, nullptr, nullptr, ""},
        {"", "en@euro", "fa", "en"},
        {"C", nullptr, "fr.UTF-8", "fr"},
        {"\xff\xfe", nullptr, "it_IT", "it"},  // not Unicode: skipped
    };
    for (const auto& c : cases) {
        // LANGUAGE is set in each row to a language that no row expects, so reading it by mistake
        // would show up as "ru".
        ScopedEnv env{{"LC_ALL", c.lc_all},
                      {"LC_MESSAGES", c.lc_messages},
                      {"LANG", c.lang},
                      {"LANGUAGE", "ru"}};
        EXPECT_EQ(boot_language(), c.expected)
            << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_messages ? c.lc_messages : "-") << " "
            << (c.lang ? c.lang : "-");
    }
}

}  // namespace
}  // namespace velun::test
