/*
 * Tests the state directory that processes of one user share: how its path is chosen, the sign-out
 * stamp kept in it, and the device.lock file that admits one process at a time. Cases run on real
 * files in temporary directories, with modification times set by hand to make locks look old.
 * Exclusion is tested with forked children, which report through exit codes or shared memory
 * because a failed expectation in a child would not reach the parent. The last tests plant links
 * and foreign directories to pin when a path is followed and when it is refused.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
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

// The stream is a temporary, so the file is flushed and closed before the function returns.
// Existing content is replaced, and a link at the path is written through.
void spit(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
}

// A negative offset makes the file look old, a positive one puts it in the future. A failed
// assertion leaves only this helper; the calling test carries on.
void set_mtime(const fs::path& p, std::chrono::seconds from_now) {
    auto t = std::chrono::system_clock::now() + from_now;
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    struct timespec times[2];
    // Splits nanoseconds into the two fields: 1700000000500000000 becomes 1700000000 seconds and
    // 500000000 nanoseconds.
    times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
    times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Sets or unsets the variables for one case and restores them afterwards.
class EnvGuard {
  public:
    // An empty string and no value are different cases: the first sets the variable to nothing,
    // the second removes it. The name is kept as a bare pointer and must outlive the guard, as
    // string literals do.
    void set(const char* name, std::optional<std::string> value) {
        const char* old = std::getenv(name);
        // Copies the old text before the change, since the pointer from getenv may not survive
        // setenv.
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // Restores in reverse order, so if one name was set twice, the value saved first is put back
    // last and wins.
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

// VELUN_SIGNIN_DIR is used as it stands unless empty. Otherwise the base is XDG_RUNTIME_DIR unless
// empty, then TMPDIR, then /tmp. TMPDIR differs in that an empty value counts, which gives a
// relative path. The suffix follows HOME, and a HOME that is not valid UTF-8 gets the same suffix
// as an unset one.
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
        // Declared inside the loop so that each row's variables are restored before the next row
        // sets its own.
        EnvGuard env;
        env.set("VELUN_SIGNIN_DIR", c.dir);
        env.set("XDG_RUNTIME_DIR", c.runtime);
        env.set("TMPDIR", c.tmpdir);
        env.set("HOME", c.home);
        EXPECT_EQ(signin_state_dir().string(), c.expected);
    }
}

// Text that is not one whole number gives 0, so a damaged stamp reads the same as no stamp. Blanks
// around the number are dropped, Unicode ones included, and one sign is allowed. A number one
// above the 64-bit maximum gives 0 and is not clamped.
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
    // A missing directory and, on the next line, a directory without the file both read as 0.
    EXPECT_EQ(read_signed_out_at(tmp.path() / "missing"), 0);
    EXPECT_EQ(read_signed_out_at(tmp.path()), 0);
    spit(tmp.path() / "signed-out-at", "1700000000123\n");
    EXPECT_EQ(read_signed_out_at(tmp.path()), 1700000000123);

    // A FIFO in the file's place must not block the reader.
    const fs::path fifo_dir = tmp.path() / "fifo";
    fs::create_directory(fifo_dir);
    ASSERT_EQ(mkfifo((fifo_dir / "signed-out-at").c_str(), 0600), 0);
    EXPECT_EQ(read_signed_out_at(fifo_dir), 0);

    // Neither "new" nor "dir" exists yet, so the writer has to create the whole path.
    ASSERT_TRUE(write_signed_out_at(tmp.path() / "new" / "dir", -5));
    EXPECT_EQ(read_file(tmp.path() / "new" / "dir" / "signed-out-at"), "-5\n");
    EXPECT_EQ(read_signed_out_at(tmp.path() / "new" / "dir"), -5);
}

// The result is the larger of the clock and the stored stamp plus one, so a new stamp is later
// than the stored one even if the clock stands still or went back: with now 1000 and stored 11000
// it is 11001. At the maximum, plus one wraps to the minimum and the clock value wins.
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
    // Nobody but the owner has any rights on a directory that the lock call creates.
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

// Times are set on the file by the test; each case also pins how long the taker took.
TEST(SigninLock, StaleRule) {
    // A lock counts as stale at about 20 s. The 18 s file gets there 2 s into its 3 s wait; the 10
    // s file is only 13 s old when the wait ends, so it stays busy. The lower bound is 1900 ms and
    // not 2000 because the file is already aging before the clock below starts.
    struct Case {
        const char* name;
        std::chrono::seconds mtime_from_now;
        std::chrono::milliseconds wait;
        bool linked;  // device.lock is a link to a file with that time
        bool taken;
        std::chrono::milliseconds at_least, at_most;
    } cases[] = {
        // Removed and taken without waiting, and without the time test after the removal.
        {"21 s old", -21s, 0ms, false, true, 0ms, 1500ms},
        {"10 s old, no wait", -10s, 0ms, false, false, 0ms, 1500ms},  // one attempt only
        {"10 s old", -10s, 3000ms, false, false, 3000ms, 5000ms},
        // Turns stale 2 s into the wait.
        {"18 s old", -18s, 3000ms, false, true, 1900ms, 4000ms},
        {"in the future", 60s, 0ms, false, false, 0ms, 1500ms},
        {"in the future, waited for", 60s, 500ms, false, false, 500ms, 2500ms},
        // The age is that of the file the link points at.
        {"link to a 60 s old file", -60s, 0ms, true, true, 0ms, 1500ms},
        {"link to a 10 s old file", -10s, 0ms, true, false, 0ms, 1500ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tmp = temp_dir();
        const fs::path lock_path = tmp.path() / "device.lock";
        const fs::path target = c.linked ? tmp.path() / "elsewhere" : lock_path;
        spit(target, "12345\n");
        // The time goes on the target before the link is made. The link itself is therefore new,
        // and a lock call that looked at the link's own age would never find it stale.
        set_mtime(target, c.mtime_from_now);
        if (c.linked) fs::create_symlink(target, lock_path);

        const auto start = std::chrono::steady_clock::now();
        auto lock = acquire_device_lock(tmp.path(), c.wait);
        const auto took = std::chrono::steady_clock::now() - start;

        ASSERT_EQ(lock.ok(), c.taken);
        EXPECT_GE(took, c.at_least);
        EXPECT_LE(took, c.at_most);
        if (lock) {
            // The taker must own a regular file of its own, not a file reached through the old
            // link.
            EXPECT_FALSE(fs::is_symlink(lock_path));
            EXPECT_EQ(read_file(lock_path), std::to_string(getpid()) + "\n");
        } else {
            EXPECT_EQ(lock.error().kind, LockError::Kind::Busy);
        }
        // Only the link goes, never the file it points at.
        if (c.linked) {
            EXPECT_EQ(read_file(target), "12345\n");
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
        // Reads the time back because a file system may store a narrower range, and the case would
        // then test some other date.
        struct stat st {};
        ASSERT_EQ(stat(lock_path.c_str(), &st), 0);
        if (st.st_mtim.tv_sec != c.mtime_sec) continue;  // the file system cannot hold it
        auto lock = acquire_device_lock(tmp.path(), 0s);
        EXPECT_EQ(lock.ok(), c.taken) << c.mtime_sec;
    }
}

// A regular file stands where a parent directory is needed, so waiting cannot help. The error is
// Failed with a text, unlike Busy, which means that somebody else has the lock.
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
        // The parent's lock file was written a moment ago, so it cannot turn stale during this
        // short wait.
        auto theirs = acquire_device_lock(tmp.path(), 200ms);
        // Leaves without running destructors; otherwise the child's copy of tmp could clean up the
        // directory that the parent still uses.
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
            // The index moves only after a finished cycle, so a failed attempt is repeated and the
            // final count must be exactly 8 * 200 = 1600.
            for (int i = 0; i < CYCLES;) {
                auto lock = acquire_device_lock(dir, 30s);
                if (!lock) continue;
                // Exclusive creation fails if the marker exists, which means that another process
                // is inside the lock at this moment.
                int marker = open(inside.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (marker < 0) ++overlaps;
                // This read and write back has no protection but the lock. Two processes that both
                // read 5 would both write 6, and the total would come out short.
                int n = std::stoi(read_file(counter));
                spit(counter, std::to_string(n + 1));
                // Only the process that made the marker removes it; after an overlap it belongs to
                // the other one.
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

// Eight processes find one stale lock at the same instant, round after round. The one that
// removes it and takes the lock must not lose it to another that judged the old file stale.
TEST(SigninLock, StaleLockHasOneTakerAtATime) {
    constexpr int TAKERS = 8, ROUNDS = 150;
    // Shared between the parent and all takers. Apart from round, which the parent sets, the
    // counters are raised by the takers; the parent resets taken between rounds.
    struct Board {
        std::atomic<int> round{0};  // the round the takers may start
        std::atomic<int> waiting{0};
        std::atomic<int> holders{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> taken{0};
    };
    // An atomic that falls back on a lock may keep that lock in memory private to each process,
    // and would then not work across fork.
    static_assert(std::atomic<int>::is_always_lock_free);
    // Must be mapped as shared before the forks, or each child would count in its own copy.
    void* mem =
        mmap(nullptr, sizeof(Board), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    Board* board = new (mem) Board;

    auto tmp = temp_dir();
    const fs::path dir = tmp.path() / "state";
    fs::create_directory(dir);
    const fs::path lock_path = dir / "device.lock";

    std::vector<pid_t> children;
    for (int t = 0; t < TAKERS; ++t) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Kills the child if the parent dies early; it would otherwise spin for ever on a
            // round that never opens.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (int r = 1; r <= ROUNDS; ++r) {
                // Each taker adds one per round and the count is never reset, so all eight have
                // arrived at round r when it reaches 8 * r.
                board->waiting.fetch_add(1);
                // Spins without sleeping so that the takers start as close together as possible.
                while (board->round.load() < r) {
                }
                auto lock = acquire_device_lock(dir, 0s);
                if (!lock) continue;
                board->taken.fetch_add(1);
                // fetch_add returns the count from before, so anything but 0 means that another
                // taker still holds the lock.
                if (board->holders.fetch_add(1) != 0) board->overlaps.fetch_add(1);
                // Holds the lock long enough for a late taker, which judged the old file stale, to
                // break in and be noticed.
                std::this_thread::sleep_for(5ms);
                // The count drops before the release; the other way round, the next rightful
                // holder could still see 1 and report a false overlap.
                board->holders.fetch_sub(1);
                release_device_lock(*lock);
            }
            // One more arrival after the last round, so that the parent can wait for 8 * 151 =
            // 1208 and know that all cycles are done.
            board->waiting.fetch_add(1);
            _exit(0);
        }
        children.push_back(pid);
    }

    // Waits, with a bound that only proves nothing hangs, until every taker is at the barrier.
    auto all_waiting = [&](int r) {
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (board->waiting.load() < TAKERS * r) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(100us);
        }
        return true;
    };
    int untaken = 0;
    for (int r = 1; r <= ROUNDS; ++r) {
        if (!all_waiting(r)) break;
        // Looks at the round just ended, hence not at r = 1; the last round is checked after the
        // loop. More than one take is allowed, since a taker may get the lock after another has
        // released it.
        if (r > 1 && board->taken.load() == 0) ++untaken;
        EXPECT_FALSE(fs::exists(lock_path)) << "left behind in round " << r - 1;
        // The reset, the new lock file and its age must all be in place before round is stored,
        // because the takers run as soon as they see the new number.
        board->taken.store(0);
        spit(lock_path, "12345\n");
        set_mtime(lock_path, -60s);
        board->round.store(r);
    }
    const bool finished = all_waiting(ROUNDS + 1);
    EXPECT_TRUE(finished) << "the takers did not finish";
    if (board->taken.load() == 0) ++untaken;
    for (pid_t pid : children) {
        // Children still running would make the waitpid below block without end.
        if (!finished) kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (finished) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }
    EXPECT_EQ(board->overlaps.load(), 0) << "takes while another taker held the lock";
    EXPECT_EQ(untaken, 0) << "rounds in which nobody took the stale lock";
    munmap(mem, sizeof(Board));
}

// A taker stopped while it tests a stale lock must not stall the others beyond their wait.
TEST(SigninLock, StuckStaleTakerDelaysNobodyBeyondTheWait) {
    auto tmp = temp_dir();
    const fs::path lock_path = tmp.path() / "device.lock";
    spit(lock_path, "12345\n");
    set_mtime(lock_path, -60s);
    {
        // Plays the stopped taker by holding an flock on the state directory itself. While that is
        // held, even a lock file 60 s old must not be removed.
        const int stuck = open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(stuck, 0);
        ASSERT_EQ(flock(stuck, LOCK_EX), 0);
        const auto start = std::chrono::steady_clock::now();
        auto lock = acquire_device_lock(tmp.path(), 300ms);
        const auto took = std::chrono::steady_clock::now() - start;
        // Closing the only descriptor drops the flock. It comes before the assertions so that a
        // failure cannot leave it held.
        close(stuck);
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().kind, LockError::Kind::Busy);
        EXPECT_GE(took, 300ms);
        EXPECT_LE(took, 2300ms);
        EXPECT_EQ(read_file(lock_path), "12345\n");
    }
    // With the flock gone, a single attempt without waiting must clear the same stale file.
    auto lock = acquire_device_lock(tmp.path(), 0s);
    ASSERT_TRUE(lock);
    EXPECT_EQ(read_file(lock_path), std::to_string(getpid()) + "\n");
}

// A link or another user's directory in the state directory's place is refused only where
// others can write the parent; elsewhere the path is followed.
TEST(SigninLock, LinkedOrForeignStateDirectory) {
    enum class Via { SigninDir, RuntimeDir, TmpDir };
    enum class Entry { LinkToOwn, OwnDir, Foreign };
    struct Case {
        const char* name;
        Via via;
        mode_t parent_mode;
        bool parent_foreign;
        Entry entry;
        bool taken;
    } cases[] = {
        {"VELUN_SIGNIN_DIR names a link to the user's own directory", Via::SigninDir, 0700, false,
         Entry::LinkToOwn, true},
        {"a link under XDG_RUNTIME_DIR", Via::RuntimeDir, 0700, false, Entry::LinkToOwn, true},
        {"a link in a parent others may read", Via::SigninDir, 0755, false, Entry::LinkToOwn, true},
        {"a link in the temporary directory", Via::TmpDir, 01777, false, Entry::LinkToOwn, false},
        {"the user's own directory in the temporary directory", Via::TmpDir, 01777, false,
         Entry::OwnDir, true},
        {"a link in a world-writable parent", Via::SigninDir, 0777, false, Entry::LinkToOwn, false},
        {"a link in a group-writable parent", Via::SigninDir, 0770, false, Entry::LinkToOwn, false},
        {"a link in another user's parent", Via::SigninDir, 0755, true, Entry::LinkToOwn, false},
        {"another user's directory in a private parent", Via::SigninDir, 0700, false,
         Entry::Foreign, true},
        {"another user's directory in the temporary directory", Via::TmpDir, 01777, false,
         Entry::Foreign, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Giving files to another user takes root, so without it these rows are skipped.
        if ((c.parent_foreign || c.entry == Entry::Foreign) && geteuid() != 0) continue;
        auto tmp = temp_dir();
        const fs::path parent = tmp.path() / "parent";
        const fs::path own = tmp.path() / "own";
        fs::create_directory(parent);
        // Set by chmod because the mode given at creation would be cut down by the umask.
        ASSERT_EQ(chmod(parent.c_str(), c.parent_mode), 0);
        if (c.parent_foreign) {
            ASSERT_EQ(chown(parent.c_str(), 65534, 65534), 0);
        }
        fs::create_directory(own);

        EnvGuard env;
        env.set("HOME", "/home/alice");
        env.set("VELUN_SIGNIN_DIR", c.via == Via::SigninDir
                                        ? std::optional<std::string>((parent / "state").string())
                                        : std::nullopt);
        env.set("XDG_RUNTIME_DIR", c.via == Via::RuntimeDir
                                       ? std::optional<std::string>(parent.string())
                                       : std::nullopt);
        // Set for every row, but it decides the path only where the two variables above are unset.
        env.set("TMPDIR", parent.string());
        const fs::path dir = signin_state_dir();
        ASSERT_EQ(dir.parent_path(), parent);

        fs::path target = dir;
        if (c.entry == Entry::LinkToOwn) {
            fs::create_directory_symlink(own, dir);
            target = own;
        } else {
            fs::create_directory(dir);
        }
        // The stamp is planted before the directory changes owner, so a refused read that still
        // returned 42 would show up below.
        spit(target / "signed-out-at", "42\n");
        if (c.entry == Entry::Foreign) {
            ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
        }

        auto lock = acquire_device_lock(dir, 0s);
        ASSERT_EQ(lock.ok(), c.taken);
        EXPECT_EQ(fs::exists(target / "device.lock"), c.taken);
        if (lock) {
            release_device_lock(*lock);
            EXPECT_FALSE(fs::exists(target / "device.lock"));
        } else {
            EXPECT_EQ(lock.error().kind, LockError::Kind::Failed);
        }
        // Refusal covers the stamp as well as the lock: the read gives 0 as if there were no file,
        // the write returns false, and the old content stays.
        EXPECT_EQ(read_signed_out_at(dir), c.taken ? 42 : 0);
        EXPECT_EQ(write_signed_out_at(dir, 43), c.taken);
        EXPECT_EQ(read_file(target / "signed-out-at"), c.taken ? "43\n" : "42\n");
    }
}

// Inside the directory a planted link is never written through.
TEST(SigninLock, LinksInsideTheStateDirectory) {
    auto tmp = temp_dir();
    const fs::path state = tmp.path() / "state";
    fs::create_directory(state);
    // A link to nothing: no age to read, so it stays, and nothing is made where it points.
    fs::create_symlink(tmp.path() / "victim", state / "device.lock");
    auto lock = acquire_device_lock(state, 0s);
    EXPECT_FALSE(lock);
    EXPECT_FALSE(fs::exists(tmp.path() / "victim"));

    spit(tmp.path() / "stamp-target", "99\n");
    fs::create_symlink(tmp.path() / "stamp-target", state / "signed-out-at");
    // The target holds 99, so 0 proves that the link was not followed. The lock file differs: a
    // link there is followed to read its age.
    EXPECT_EQ(read_signed_out_at(state), 0);
    EXPECT_FALSE(write_signed_out_at(state, 5));
    EXPECT_EQ(read_file(tmp.path() / "stamp-target"), "99\n");
}

}  // namespace
}  // namespace velun
