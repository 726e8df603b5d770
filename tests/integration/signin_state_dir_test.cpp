// The state directory named by VELUN_SIGNIN_DIR with "." and ".." in it: another user's
// directory in a place others can write is refused however it is spelled, by the library and
// by the real shell's sign-out; a directory of the user's own is taken as usual.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "signin_state.hpp"
#include "support/files.hpp"
#include "support/shell_process.hpp"

namespace velun {
namespace {

namespace fs = std::filesystem;
using test::read_file;

constexpr uid_t OTHER = 65534;

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

class SigninStateDir : public ::testing::Test {
  protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "making another user's directory needs root";
        // Like the temporary directory: anybody may add an entry.
        ASSERT_EQ(::chmod(shared_.c_str(), 01777), 0);
        fs::create_directories(theirs_ / "sub");
        test::write_file(theirs_ / "signed-out-at", "42\n", fs::perms(0644));
        for (const fs::path& p : {theirs_ / "signed-out-at", theirs_ / "sub", theirs_}) {
            ASSERT_EQ(::chown(p.c_str(), OTHER, OTHER), 0);
        }
        // Set outright, since the umask cuts the mode create_directories gives. With the directory
        // open to everybody, and root past mode checks anyway, a refusal can come only from
        // looking at the owner.
        ASSERT_EQ(::chmod(theirs_.c_str(), 0777), 0);
        fs::create_directories(mine_ / "sub");
        ASSERT_EQ(::chmod(mine_.c_str(), 0755), 0);
    }

    // The one-shot sign-out of the real shell, with only what a user's session hands it.
    test::RunResult sign_out(const std::string& dir) const {
        return test::run_program({VELUN_SHELL_EXE, "--velun-signout"}, test::session_env(dir),
                                 /*clean_env=*/true);
    }

    test::TempDir root_{fs::temp_directory_path() / "signin-state-dir-XXXXXX"};
    fs::path shared_ = root_.path();
    fs::path theirs_ = shared_ / "theirs";
    fs::path mine_ = shared_ / "mine";
};

TEST_F(SigninStateDir, AnotherUsersDirectoryIsRefusedHoweverSpelled) {
    const std::string t = theirs_.string();
    // Each spelling resolves to theirs_. The last two begin in the user's own directory, so a
    // check that looked only at the first part of the path would let them through.
    for (const std::string& dir :
         {t, t + "/.", t + "/./", t + "/./.", t + "/sub/..", t + "/sub/../",
          mine_.string() + "/../theirs/.", mine_.string() + "/../theirs/sub/.."}) {
        SCOPED_TRACE(dir);
        auto lock = acquire_device_lock(dir, std::chrono::seconds(0));
        EXPECT_FALSE(lock);
        if (lock) {
            // Reached only when the refusal failed: the lock is given back so that the remaining
            // spellings are judged on their own.
            release_device_lock(*lock);
        } else {
            EXPECT_EQ(lock.error().kind, LockError::Kind::Failed);
            EXPECT_EQ(lock.error().text, "state directory is owned by another user");
        }
        EXPECT_FALSE(write_signed_out_at(dir, 43));
        // The file holds 42, so 0 means that a refused directory reads as one with no stamp.
        EXPECT_EQ(read_signed_out_at(dir), 0);

        auto out = sign_out(dir);
        EXPECT_EQ(out.status, 2);
        EXPECT_EQ(out.err, "shared sign-in: sign-out failed (busy)\n");

        // Nothing written, nothing changed.
        EXPECT_EQ(entries(theirs_), (std::set<std::string>{"signed-out-at", "sub"}));
        EXPECT_EQ(entries(theirs_ / "sub"), std::set<std::string>{});
        EXPECT_EQ(read_file(theirs_ / "signed-out-at"), "42\n");
        struct stat st {};
        ASSERT_EQ(::stat(theirs_.c_str(), &st), 0);
        // The mask strips the file type. Taking a directory tightens it to 0700, as the next test
        // shows, so 0777 proves this one was left alone.
        EXPECT_EQ(st.st_mode & 07777, 0777u);
        EXPECT_EQ(st.st_uid, OTHER);
    }
}

TEST_F(SigninStateDir, OwnDirectorySpelledWithDotsIsTaken) {
    const std::string m = mine_.string();
    for (const std::string& dir : {m + "/.", m + "/sub/..", theirs_.string() + "/../mine/."}) {
        SCOPED_TRACE(dir);
        // The lock of the previous round left the mode at 0700, so it is widened again to make the
        // tightening visible each time.
        ASSERT_EQ(::chmod(mine_.c_str(), 0755), 0);
        auto lock = acquire_device_lock(dir, std::chrono::seconds(0));
        ASSERT_TRUE(lock) << lock.error().text;
        EXPECT_EQ(read_file(mine_ / "device.lock"), std::to_string(getpid()) + "\n");
        EXPECT_EQ(fs::status(mine_).permissions() & fs::perms::all, fs::perms::owner_all);
        release_device_lock(*lock);
        EXPECT_FALSE(fs::exists(mine_ / "device.lock"));
        ASSERT_TRUE(write_signed_out_at(dir, 43));
        // From the second round on, the file already held the later stamp of the previous
        // sign-out, yet 43 is read back: the write replaces the stamp without keeping the greater
        // one.
        EXPECT_EQ(read_signed_out_at(dir), 43);

        auto out = sign_out(dir);
        EXPECT_EQ(out.status, 0) << out.err;
        // Read through the plain path, so the stamp the shell wrote under the dotted spelling is
        // shown to have landed in the same directory.
        EXPECT_GT(read_signed_out_at(mine_), 43);
        EXPECT_FALSE(fs::exists(mine_ / "device.lock"));
    }
}

}  // namespace
}  // namespace velun
