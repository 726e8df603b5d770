/*
 * Checks the bridge script embedded in the binary, first as text and then by running it under
 * node. The second test writes the bridge and the main init script to a temporary directory,
 * passes their paths and the build's settings through environment variables, and takes the suite's
 * exit status as the verdict.
 */
#include <glib.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <string>
#include <velun/settings.hpp>

#include "main/init_script.hpp"

namespace {

struct TempDir {
    std::string path;
    TempDir() {
        gchar* p = g_dir_make_tmp("velun-bridge-XXXXXX", nullptr);
        if (p) path = p;
        g_free(p);
    }
    // g_rmdir removes only an empty directory, so the entries go first. An empty path means
    // creation failed and there is nothing to remove.
    ~TempDir() {
        if (path.empty()) return;
        if (GDir* dir = g_dir_open(path.c_str(), 0, nullptr)) {
            while (const gchar* name = g_dir_read_name(dir)) {
                g_remove((path + "/" + name).c_str());
            }
            g_dir_close(dir);
        }
        g_rmdir(path.c_str());
    }
    std::string write(const char* name, std::string_view text) const {
        const std::string file = path + "/" + name;
        // The length is passed because a string_view need not end in a null byte.
        EXPECT_TRUE(g_file_set_contents(file.c_str(), text.data(), static_cast<gssize>(text.size()),
                                        nullptr));
        return file;
    }
};

}  // namespace

TEST(BridgeScript, CarriesThePlatformDomainOfThisBuild) {
    const std::string_view js = velun::embedded::bridge_js;
    // A placeholder still present would mean the domain was never filled in.
    EXPECT_EQ(js.find("@VELUN_PLATFORM_DOMAIN@"), std::string_view::npos);
    const std::string domain(velun::settings::PLATFORM_DOMAIN);
    EXPECT_TRUE(js.find("'" + domain + "'") != std::string_view::npos ||
                js.find("\"" + domain + "\"") != std::string_view::npos);
}

// Speech protocol, scope target and load-time guard, run by node in a fake page.
TEST(BridgeScript, BehavesInAFakePage) {
    gchar* node = g_find_program_in_path("node");
    if (!node) GTEST_SKIP() << "node is not installed";
    TempDir tmp;
    ASSERT_FALSE(tmp.path.empty());
    const std::string bridge = tmp.write("bridge.js", velun::embedded::bridge_js);
    const std::string main_init =
        tmp.write("main-init.js", velun::main_init_script(velun::settings::PANEL_START_URL, "fa"));
    const std::string suite = std::string(VELUN_SOURCE_DIR) + "/tests/js/bridge.test.mjs";

    gchar** env = g_get_environ();
    // g_environ_setenv may reallocate the array and takes over the old one, so its result must
    // replace env each time.
    env = g_environ_setenv(env, "VELUN_BRIDGE_JS", bridge.c_str(), TRUE);
    env = g_environ_setenv(env, "VELUN_MAIN_INIT_JS", main_init.c_str(), TRUE);
    env = g_environ_setenv(env, "VELUN_PLATFORM_DOMAIN",
                           std::string(velun::settings::PLATFORM_DOMAIN).c_str(), TRUE);
    env = g_environ_setenv(env, "VELUN_PANEL_START_URL",
                           std::string(velun::settings::PANEL_START_URL).c_str(), TRUE);
    const gchar* argv[] = {node, "--test", "--test-reporter=tap", suite.c_str(), nullptr};
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const gboolean spawned =
        g_spawn_sync(tmp.path.c_str(), const_cast<gchar**>(argv), env, G_SPAWN_DEFAULT, nullptr,
                     nullptr, &out, &err, &status, &error);
    // Freed before the assertion, which returns from the test when it fails.
    g_strfreev(env);
    g_free(node);
    ASSERT_TRUE(spawned) << (error ? error->message : "spawn failed");
    // g_spawn_sync reports success once node has started and ended; a failing suite shows only in
    // the wait status.
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << out << err;
    g_free(out);
    g_free(err);
}
