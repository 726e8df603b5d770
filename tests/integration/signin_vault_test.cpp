// The credential slot against the real Secret Service of the test session, and the same
// operations in a process that has no session bus at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "signin_context.hpp"
#include "signin_record.hpp"
#include "signin_session.hpp"
#include "signin_signout.hpp"
#include "signin_state.hpp"
#include "signin_vault.hpp"
#include "support/files.hpp"
#include "velun/settings.hpp"

extern char** environ;

namespace velun {
namespace {

namespace fs = std::filesystem;

const std::string TOKEN = "tok-0123456789abcdef/+=";

// Runs a shell command and answers its standard output and exit status.
std::pair<std::string, int> run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    // -1 stands for a command that could not be started or did not exit by itself, so it can't be
    // mistaken for an exit status, which is 0 to 255.
    if (p == nullptr) return {"", -1};
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// Asks with another program than the code under test, so a store is checked independently of
// read_shared_record. With the error output dropped, an empty answer stands for a missing item.
std::string lookup() {
    return run("secret-tool lookup service qx.velun.desktop.signin account shared 2>/dev/null")
        .first;
}

void clear_slot() {
    (void)run("secret-tool clear service qx.velun.desktop.signin account shared 2>/dev/null");
}

SigninContext context() {
    SigninContext ctx;
    ctx.slot = default_vault_slot();
    return ctx;
}

// Works on the one shared slot of the session, so the slot is cleared before and after each test.
// The skip keeps these tests out of the child processes started by NoSessionBus, which have no
// bus.
class SigninVault : public testing::Test {
  protected:
    void SetUp() override {
        if (std::getenv("VELUN_TEST_NO_BUS") != nullptr) GTEST_SKIP();
        clear_slot();
    }
    void TearDown() override { clear_slot(); }
};

TEST_F(SigninVault, StoreReadForget) {
    auto rec = shared_record_new("user-1", TOKEN);
    ASSERT_TRUE(rec);
    const SecretString json = shared_record_to_json(*rec);

    // Two levels: the outer result says whether the vault could be read, the inner optional
    // whether a usable record was there. An empty slot is a success without a record.
    auto absent = read_shared_record(context());
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_FALSE(*absent);

    ASSERT_TRUE(vault_store(default_vault_slot(), json)) << "store";
    EXPECT_EQ(lookup(), json.view());
    auto back = read_shared_record(context());
    ASSERT_TRUE(back) << back.error();
    ASSERT_TRUE(*back);
    EXPECT_EQ(**back, *rec);

    // Storing again replaces the one item.
    auto newer = shared_record_new("user-2", TOKEN);
    ASSERT_TRUE(vault_store(default_vault_slot(), shared_record_to_json(*newer)));
    EXPECT_EQ(lookup(), shared_record_to_json(*newer).view());

    ASSERT_TRUE(vault_forget(default_vault_slot()));
    EXPECT_EQ(lookup(), "");
    EXPECT_TRUE(vault_forget(default_vault_slot())) << "forgetting nothing succeeds";
    auto gone = read_shared_record(context());
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}

TEST_F(SigninVault, UnusableItemReadsAsNoRecordAndStays) {
    // In turn: no JSON at all, a "v" other than the 1 used in the third, and a key given twice.
    // Each is stored through the vault itself, which takes any of these texts; judging them is
    // left to read_shared_record.
    const std::string stored[] = {
        "not json",
        R"({"v":2,"user_id":"u","refresh_token":"tok-0123456789abcdef"})",
        R"({"v":1,"user_id":"u","user_id":"u","refresh_token":"tok-0123456789abcdef"})",
    };
    for (const std::string& s : stored) {
        ASSERT_TRUE(vault_store(default_vault_slot(), s));
        auto read = read_shared_record(context());
        ASSERT_TRUE(read) << read.error();
        EXPECT_FALSE(*read) << s;
        // Reading must not delete or rewrite what it can't use, so the item is looked up again
        // unchanged.
        EXPECT_EQ(lookup(), s);
    }
}

TEST_F(SigninVault, SecretThatIsNotUtf8IsAFailure) {
    // The shell's printf turns the octal escapes into the bytes FF and FE, which occur nowhere in
    // UTF-8. The status checked is that of secret-tool, the last command of the pipe.
    ASSERT_EQ(run("printf '\\377\\376{}' | secret-tool store --label=x service "
                  "qx.velun.desktop.signin account shared")
                  .second,
              0);
    auto read = read_shared_record(context());
    ASSERT_FALSE(read);
    EXPECT_FALSE(read.error().empty());
}

TEST_F(SigninVault, SeveralItemsAreAFailure) {
    // The extra attribute makes the two items distinct; with equal attributes the second store
    // would replace the first. Both still match a search for service and account alone.
    for (const char* extra : {"1", "2"}) {
        ASSERT_EQ(run(std::string("printf x | secret-tool store --label=x service "
                                  "qx.velun.desktop.signin account shared extra ") +
                      extra)
                      .second,
                  0);
    }
    EXPECT_FALSE(read_shared_record(context()));
    EXPECT_FALSE(vault_store(default_vault_slot(), "y"));
    EXPECT_FALSE(vault_forget(default_vault_slot()));
    (void)run("secret-tool clear service qx.velun.desktop.signin account shared extra 1");
    (void)run("secret-tool clear service qx.velun.desktop.signin account shared extra 2");
}

// Runs inside the child processes of NoSessionBus only.
TEST(SigninNoBusChild, FailureOutcomes) {
    // The variable is both the mark of a child process and the path of its state directory.
    const char* dir = std::getenv("VELUN_TEST_NO_BUS");
    if (dir == nullptr) GTEST_SKIP() << "runs only as a child of NoSessionBus";
    EXPECT_FALSE(open_vault_entry(default_vault_slot()));
    EXPECT_FALSE(read_shared_record(context()));
    EXPECT_FALSE(vault_store(default_vault_slot(), "x"));
    EXPECT_FALSE(vault_forget(default_vault_slot()));

    SigninContext ctx = context();
    ctx.state_dir = dir;
    ctx.lock_wait = std::chrono::milliseconds(0);
    auto out = sign_out_everywhere(ctx);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "no-vault");
    // A sign-out that can't reach the vault must leave no stamp, or other shells would follow a
    // sign-out that did not happen, and it must give the lock back.
    EXPECT_FALSE(fs::exists(ctx.state_dir / "signed-out-at"));
    EXPECT_FALSE(fs::exists(ctx.state_dir / "device.lock"));

    const std::string start(settings::PANEL_START_URL);
    EXPECT_EQ(start_shared_session(start), start);
    EXPECT_FALSE(fs::exists(ctx.state_dir / "device.lock"));
}

TEST(SigninVaultNoBus, NoSessionBus) {
    if (std::getenv("VELUN_TEST_NO_BUS") != nullptr) GTEST_SKIP();
    const std::vector<std::string> bus_settings = {"", "unix:path=/nonexistent/velun/bus"};
    for (const std::string& bus : bus_settings) {
        test::TempDir tmp{fs::temp_directory_path() / "signin-vault-XXXXXX"};
        const fs::path log = tmp.path() / "stderr";
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            std::string kv(*e);
            // Without an address, D-Bus clients may still find a bus at $XDG_RUNTIME_DIR/bus or
            // launch one through the display, so these variables go too; the runtime directory is
            // then set to one without a bus.
            for (const char* drop : {"DBUS_SESSION_BUS_ADDRESS=", "DISPLAY=", "WAYLAND_DISPLAY=",
                                     "XDG_RUNTIME_DIR=", "VELUN_SIGNIN_DIR="}) {
                if (kv.rfind(drop, 0) == 0) kv.clear();
            }
            if (!kv.empty()) env.push_back(kv);
        }
        if (!bus.empty()) env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus);
        env.push_back("XDG_RUNTIME_DIR=" + tmp.path().string());
        env.push_back("VELUN_SIGNIN_DIR=" + (tmp.path() / "state").string());
        env.push_back("VELUN_TEST_NO_BUS=" + (tmp.path() / "state").string());
        // envp points into the strings of env, so env must not change from here until the spawn;
        // the null pointer ends the list.
        std::vector<char*> envp;
        for (auto& kv : env) envp.push_back(kv.data());
        envp.push_back(nullptr);

        std::string exe = fs::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=SigninNoBusChild.*";
        char* argv[] = {exe.data(), filter.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "bus: '" << bus << "'";

        const std::string err = test::read_file(log);
        // A skipped test also exits with 0, so this line is the proof that the child's test really
        // ran.
        EXPECT_NE(err.find("[velun-signin] start: own sign-in (no-vault)\n"), std::string::npos)
            << err;
    }
}

}  // namespace
}  // namespace velun
