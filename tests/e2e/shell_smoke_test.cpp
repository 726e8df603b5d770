/*
 * Starts the real shell against a local panel site whose page reports what it sees from inside the
 * window, then checks those reports and the shell's stderr.
 */
#include <gtest/gtest.h>

#include "support/e2e.hpp"

using namespace velun::test;

TEST(ShellSmoke, MainWindowLoadsTheStartPageWithBridgeAndPageApi) {
    if (!e2e_available()) GTEST_SKIP() << "needs scripts/with-e2e-env as root";
    PanelSite site;
    site.page("/app/care-board", test_page(R"JS(
      report('globals', {panel: window.__VL_PANEL_URL, lang: window.__VL_BOOT_LANG,
                         desktop: window.__VELUN_DESKTOP__ === true,
                         api: typeof window.__VELUN_FW__});
      report('name', await call('plugin:app|name', {}));
    )JS"));
    // The page must be registered before this, since the shell may request it as soon as it
    // starts. The locale fa_IR.UTF-8 should reach the page as the boot language "fa".
    auto shell = start_shell({}, {{"LANG", "fa_IR.UTF-8"}});
    auto g = site.wait_report("globals");
    // Taken before the assertion, which leaves the test on failure, so a missing report still
    // yields a picture.
    screenshot("shell_smoke");
    // The streamed lambda runs only when the assertion fails.
    ASSERT_TRUE(g) << "no report; stderr:\n"
                   << [&] {
                          std::string s;
                          for (auto& l : shell->err_lines()) s += l + "\n";
                          for (auto& r : site.platform().requests())
                              s += "request " + r.method + " " + r.target + "\n";
                          return s;
                      }();
    EXPECT_EQ((*g)["lang"], "fa");
    EXPECT_EQ((*g)["desktop"], true);
    EXPECT_EQ((*g)["api"], "object");
    auto n = site.wait_report("name");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->dump(), R"({"ok":true,"value":"Velun-care-board"})");
    EXPECT_TRUE(shell->wait_for_err("[velun-signin] start: off", 1s));
}
