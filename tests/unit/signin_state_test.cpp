#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "signin_signout.hpp"
#include "signin_state.hpp"
#include "support/files.hpp"

namespace velun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::read_file;

test::TempDir temp_dir() {
    return test::TempDir(fs::temp_directory_path() / "signin-state-XXXXXX");
}

void spit(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
}

void set_mtime(const fs::path& p, std::chrono::seconds from_now) {
    auto t = std::chrono::system_clock::now() + from_now;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
    times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Sets or unsets the variables for one case and restores them afterwards.
class EnvGuard {
  public:
    void set(const char* name, std::optional<std::string> value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvGuard() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) {
                setenv(it->first, it->second->c_str(), 1);
            } else {
                unsetenv(it->first);
            }
        }
    }

  private:
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST(SigninState, DirectoryChoice) {
    using V = std::optional<std::string>;
    struct Case {
        V dir, runtime, tmpdir, home;
        std::string expected;
    } cases[] = {
        {{}, {}, {}, {}, "/tmp/velun-signin-84222325"},
        {{}, {}, {}, "/home/alice", "/tmp/velun-signin-13a54afa"},
        {{}, {}, {}, "/root", "/tmp/velun-signin-d5b83f0a"},
        {{}, "/run/user/1000", "/var/tmp", "/root", "/run/user/1000/velun-signin-d5b83f0a"},
        {{}, "", "/var/tmp", "/root", "/var/tmp/velun-signin-d5b83f0a"},
        {{}, {}, "", "/root", "velun-signin-d5b83f0a"},
        {{}, {}, {}, "\xff\xfe", "/tmp/velun-signin-84222325"},
        {"", {}, {}, "/root", "/tmp/velun-signin-d5b83f0a"},
        {"relative/dir", "/run/user/1", {}, "/root", "relative/dir"},
        {"/x/\xff", {}, {}, {}, "/x/\xff"},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        env.set("VELUN_SIGNIN_DIR", c.dir);
        env.set("XDG_RUNTIME_DIR", c.runtime);
        env.set("TMPDIR", c.tmpdir);
        env.set("HOME", c.home);
        EXPECT_EQ(signin_state_dir().string(), c.expected);
    }
}

TEST(SigninState, StampText) {
    struct Case {
        std::string text;
        std::int64_t expected;
    } cases[] = {
        {"", 0},
        {"+", 0},
        {"-", 0},
        {"   \n", 0},
        {"1735689600000\n", 1735689600000},
        {" \t-42 \r\n", -42},
        {"+7", 7},
        {"+-7", 0},
        {"--7", 0},
        {"9223372036854775807", 9223372036854775807},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", 0},
        {"12a", 0},
        {"1 2", 0},
        {"0x10", 0},
        {"\xC2\xA0"
         "5\xE3\x80\x80",
         5},  // no-break space and ideographic space
        {"5\xff", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_signed_out_at(c.text), c.expected) << c.text;
}

TEST(SigninState, StampFile) {
    auto tmp = temp_dir();
    EXPECT_EQ(read_signed_out_at(tmp.path() / "missing"), 0);
    EXPECT_EQ(read_signed_out_at(tmp.path()), 0);
    spit(tmp.path() / "signed-out-at", "1700000000123\n");
    EXPECT_EQ(read_signed_out_at(tmp.path()), 1700000000123);

    // A FIFO in the file's place must not block the reader.
    const fs::path fifo_dir = tmp.path() / "fifo";
    fs::create_directory(fifo_dir);
    ASSERT_EQ(mkfifo((fifo_dir / "signed-out-at").c_str(), 0600), 0);
    EXPECT_EQ(read_signed_out_at(fifo_dir), 0);

    ASSERT_TRUE(write_signed_out_at(tmp.path() / "new" / "dir", -5));
    EXPECT_EQ(read_file(tmp.path() / "new" / "dir" / "signed-out-at"), "-5\n");
    EXPECT_EQ(read_signed_out_at(tmp.path() / "new" / "dir"), -5);
}

TEST(SigninState, NextStamp) {
    constexpr auto MAX = std::numeric_limits<std::int64_t>::max();
    struct Case {
        std::int64_t now, stored, expected;
    } cases[] = {
        {1000, 0, 1000},      {1000, 1000, 1001},  // same millisecond
        {1000, 11000, 11001},                      // stored stamp in the future
        {1000, MAX, 1000},                         // wraps at the top
        {1000, -50, 1000},
    };
    for (const Case& c : cases) EXPECT_EQ(next_signout_stamp(c.now, c.stored), c.expected);
}

TEST(SigninLock, TakeAndRelease) {
    auto tmp = temp_dir();
    const fs::path dir = tmp.path() / "a" / "b";
    auto lock = acquire_device_lock(dir, 0s);
    ASSERT_TRUE(lock);
    EXPECT_TRUE(lock->held);
    EXPECT_EQ(lock->path, dir / "device.lock");
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(read_file(dir / "device.lock"), std::to_string(getpid()) + "\n");

    release_device_lock(*lock);
    EXPECT_FALSE(lock->held);
    EXPECT_FALSE(fs::exists(dir / "device.lock"));
    // A second release must not remove somebody else's lock.
    spit(dir / "device.lock", "other\n");
    release_device_lock(*lock);
    EXPECT_TRUE(fs::exists(dir / "device.lock"));
}

TEST(SigninLock, StaleRule) {
    struct Case {
        std::chrono::seconds mtime_from_now;
        std::chrono::milliseconds wait;
        bool taken;
    } cases[] = {
        {-21s, 0ms, true},                        // stale: removed and taken without waiting
        {-10s, 0ms, false},                       // fresh: one attempt only
        {-10s, 200ms, false}, {60s, 0ms, false},  // future times are never stale
        {-18s, 3000ms, true},                     // turns stale during the wait
    };
    for (const Case& c : cases) {
        auto tmp = temp_dir();
        spit(tmp.path() / "device.lock", "12345\n");
        set_mtime(tmp.path() / "device.lock", c.mtime_from_now);
        auto lock = acquire_device_lock(tmp.path(), c.wait);
        ASSERT_EQ(lock.ok(), c.taken) << c.mtime_from_now.count();
        if (lock) {
            EXPECT_EQ(read_file(tmp.path() / "device.lock"), std::to_string(getpid()) + "\n");
        } else {
            EXPECT_EQ(lock.error().kind, LockError::Kind::Busy);
        }
    }
}

// Far-off modification times must not wrap around in the age computation.
TEST(SigninLock, FarOffModificationTimes) {
    struct Case {
        std::int64_t mtime_sec;
        bool taken;
    } cases[] = {
        {13569465600, false},  // the year 2400: in the future, never stale
        {-2000000000, true},   // 1906: long stale
    };
    for (const Case& c : cases) {
        auto tmp = temp_dir();
        const fs::path lock_path = tmp.path() / "device.lock";
        spit(lock_path, "12345\n");
        struct timespec times[2] = {{c.mtime_sec, 0}, {c.mtime_sec, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, lock_path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
        struct stat st {};
        ASSERT_EQ(stat(lock_path.c_str(), &st), 0);
        if (st.st_mtim.tv_sec != c.mtime_sec) continue;  // the file system cannot hold it
        auto lock = acquire_device_lock(tmp.path(), 0s);
        EXPECT_EQ(lock.ok(), c.taken) << c.mtime_sec;
    }
}

TEST(SigninLock, FailsAtOnceWhenTheDirectoryCannotBeMade) {
    auto tmp = temp_dir();
    spit(tmp.path() / "file", "x");
    auto lock = acquire_device_lock(tmp.path() / "file" / "dir", 10s);
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().kind, LockError::Kind::Failed);
    EXPECT_FALSE(lock.error().text.empty());
}

TEST(SigninLock, HeldByAnotherProcess) {
    auto tmp = temp_dir();
    auto mine = acquire_device_lock(tmp.path(), 0s);
    ASSERT_TRUE(mine);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto theirs = acquire_device_lock(tmp.path(), 200ms);
        _exit(!theirs && theirs.error().kind == LockError::Kind::Busy ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Eight processes share one directory; a marker file created exclusively inside the lock
// shows any overlap, and a counter shows that every cycle ran.
TEST(SigninLock, ProcessesNeverOverlap) {
    constexpr int PROCESSES = 8, CYCLES = 200;
    auto tmp = temp_dir();
    const fs::path dir = tmp.path() / "state";
    const fs::path inside = tmp.path() / "inside";
    const fs::path counter = tmp.path() / "counter";
    spit(counter, "0");
    std::vector<pid_t> children;
    for (int p = 0; p < PROCESSES; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int overlaps = 0;
            for (int i = 0; i < CYCLES;) {
                auto lock = acquire_device_lock(dir, 30s);
                if (!lock) continue;
                int marker = open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (marker < 0) ++overlaps;
                int n = std::stoi(read_file(counter));
                spit(counter, std::to_string(n + 1));
                if (marker >= 0) {
                    close(marker);
                    unlink(inside.c_str());
                }
                release_device_lock(*lock);
                ++i;
            }
            _exit(overlaps == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "overlap in " << pid;
    }
    EXPECT_EQ(read_file(counter), std::to_string(PROCESSES * CYCLES));
}

TEST(SigninLock, RefusesLinksAndForeignDirectories) {
    auto tmp = temp_dir();
    const fs::path real = tmp.path() / "real";
    fs::create_directory(real);

    // The state directory itself is a symbolic link.
    fs::create_directory_symlink(real, tmp.path() / "link");
    auto via_link = acquire_device_lock(tmp.path() / "link", 0s);
    ASSERT_FALSE(via_link);
    EXPECT_EQ(via_link.error().kind, LockError::Kind::Failed);
    EXPECT_FALSE(fs::exists(real / "device.lock"));
    EXPECT_EQ(read_signed_out_at(tmp.path() / "link"), 0);
    EXPECT_FALSE(write_signed_out_at(tmp.path() / "link", 5));

    // device.lock and signed-out-at are symbolic links: never followed.
    const fs::path state = tmp.path() / "state";
    fs::create_directory(state);
    fs::create_symlink(tmp.path() / "victim", state / "device.lock");
    auto lock = acquire_device_lock(state, 0s);
    EXPECT_FALSE(lock);
    EXPECT_FALSE(fs::exists(tmp.path() / "victim"));

    spit(tmp.path() / "stamp-target", "99\n");
    fs::create_symlink(tmp.path() / "stamp-target", state / "signed-out-at");
    EXPECT_EQ(read_signed_out_at(state), 0);
    EXPECT_FALSE(write_signed_out_at(state, 5));
    EXPECT_EQ(read_file(tmp.path() / "stamp-target"), "99\n");

    if (geteuid() == 0) {
        const fs::path foreign = tmp.path() / "foreign";
        fs::create_directory(foreign);
        ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
        spit(foreign / "signed-out-at", "77\n");
        auto other = acquire_device_lock(foreign, 0s);
        ASSERT_FALSE(other);
        EXPECT_EQ(other.error().kind, LockError::Kind::Failed);
        EXPECT_EQ(read_signed_out_at(foreign), 0);
    }
}

}  // namespace
}  // namespace velun
