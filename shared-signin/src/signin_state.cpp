#include "signin_state.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>

#include "signin_text.hpp"

namespace velun {

std::atomic<std::int64_t> LAST_SEEN_SIGNOUT{0};

namespace {

const char* LOCK_NAME = "device.lock";
const char* STAMP_NAME = "signed-out-at";

class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_;
};

std::string errno_text(int err) {
    return std::strerror(err);
}

const char* env_nonempty(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' ? v : nullptr;
}

// A directory where others can put an entry of their choosing: a link into a directory of
// theirs, or a directory they own, in the place of ours (the temporary-directory fallback).
fw::Result<bool> writable_by_others(int dir) {
    struct stat st {};
    if (::fstat(dir, &st) != 0) return fw::fail(errno_text(errno));
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
    return st.st_uid != ::geteuid() && st.st_uid != 0;
}

fw::Status owned_by_us(int dir) {
    struct stat st {};
    if (::fstat(dir, &st) != 0) return fw::fail(errno_text(errno));
    if (st.st_uid != ::geteuid()) return fw::fail("state directory is owned by another user");
    return {};
}

// Opens the state directory. Where its parent is writable by others, only a directory of
// this user's own that is not a symbolic link is taken; elsewhere the path is followed.
fw::Result<Fd> open_state_dir(const std::filesystem::path& dir, bool create) {
    std::string text = dir.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    const std::filesystem::path path(text);
    const std::filesystem::path name = path.filename();
    std::filesystem::path parent = path.parent_path();
    if (parent.empty()) parent = ".";
    if (create) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return fw::fail(ec.message());
    }
    Fd dfd;
    if (name.empty() || name == "." || name == "..") {
        // The last name says nothing of where the path led: the directory it opened and that
        // directory's real parent are judged instead.
        dfd = Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dfd.ok()) return fw::fail(errno_text(errno));
        Fd pfd(::openat(dfd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!pfd.ok()) return fw::fail(errno_text(errno));
        auto guarded = writable_by_others(pfd.get());
        if (!guarded) return fw::fail(guarded.error());
        if (*guarded) {
            if (auto own = owned_by_us(dfd.get()); !own) return fw::fail(own.error());
        }
    } else {
        Fd pfd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!pfd.ok()) return fw::fail(errno_text(errno));
        auto others = writable_by_others(pfd.get());
        if (!others) return fw::fail(others.error());
        const bool guarded = *others;
        if (create && ::mkdirat(pfd.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
            return fw::fail(errno_text(errno));
        }
        dfd = Fd(::openat(pfd.get(), name.c_str(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC | (guarded ? O_NOFOLLOW : 0)));
        if (!dfd.ok()) {
            int err = errno;
            struct stat st {};
            if (guarded && (err == ELOOP || err == ENOTDIR) &&
                ::fstatat(pfd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode)) {
                return fw::fail("state directory is a symbolic link");
            }
            return fw::fail(errno_text(err));
        }
        if (guarded) {
            if (auto own = owned_by_us(dfd.get()); !own) return fw::fail(own.error());
        }
    }
    if (create) (void)::fchmod(dfd.get(), 0700);
    return dfd;
}

bool stale(const struct stat& st) {
    struct timespec now {};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    const struct timespec& m = st.st_mtim;
    // Whole seconds first: times far off either way overflow a count of nanoseconds.
    const std::int64_t limit = LOCK_STALE_AGE.count();
    if (m.tv_sec > now.tv_sec) return false;  // in the future: never stale
    if (m.tv_sec < now.tv_sec - limit - 1) return true;
    std::int64_t age_ns =
        (static_cast<std::int64_t>(now.tv_sec) - m.tv_sec) * 1000000000 + (now.tv_nsec - m.tv_nsec);
    return age_ns > limit * 1000000000;
}

// Removes a lock file found stale; true when it is gone. Takers that found one stale file at
// the same moment would each remove it, a later one taking away the fresh file that the first
// has made by then. So the test is made again and the file removed under flock(2) on the
// state directory itself, which only our own takers take. Nobody waits for it: a guard held
// elsewhere counts as a failed attempt. Where the file system has no such lock for a
// directory, the removal goes unguarded.
bool remove_stale_lock(int dir) {
    const bool guarded = ::flock(dir, LOCK_EX | LOCK_NB) == 0;
    if (!guarded && errno == EWOULDBLOCK) return false;
    bool gone = false;
    struct stat st {};
    if (::fstatat(dir, LOCK_NAME, &st, 0) != 0) {
        gone = errno == ENOENT;
    } else if (stale(st)) {
        gone = ::unlinkat(dir, LOCK_NAME, 0) == 0 || errno == ENOENT;
    }
    if (guarded) (void)::flock(dir, LOCK_UN);
    return gone;
}

// The low 32 bits of 64-bit FNV-1a over the bytes of HOME.
std::uint32_t state_dir_hash(std::string_view home) {
    std::uint32_t h = 0x84222325u;
    for (char c : home) {
        h = (h ^ static_cast<unsigned char>(c)) * 0x1b3u;
    }
    return h;
}

}  // namespace

std::filesystem::path signin_state_dir() {
    if (const char* dir = env_nonempty("VELUN_SIGNIN_DIR")) return std::filesystem::path(dir);
    std::filesystem::path base;
    if (const char* run = env_nonempty("XDG_RUNTIME_DIR")) {
        base = run;
    } else if (const char* tmp = std::getenv("TMPDIR")) {
        base = tmp;
    } else {
        base = "/tmp";
    }
    const char* home = std::getenv("HOME");
    std::string_view h = home != nullptr ? std::string_view(home) : std::string_view();
    if (!is_utf8(h)) h = {};
    char name[32];
    std::snprintf(name, sizeof name, "velun-signin-%08x", static_cast<unsigned>(state_dir_hash(h)));
    return base / name;
}

DeviceLock::DeviceLock(DeviceLock&& o) noexcept : path(std::move(o.path)), held(o.held) {
    o.held = false;
}

DeviceLock& DeviceLock::operator=(DeviceLock&& o) noexcept {
    if (this != &o) {
        release_device_lock(*this);
        path = std::move(o.path);
        held = o.held;
        o.held = false;
    }
    return *this;
}

DeviceLock::~DeviceLock() {
    release_device_lock(*this);
}

fw::Result<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& state_dir,
                                                      std::chrono::nanoseconds wait) {
    auto dir = open_state_dir(state_dir, true);
    if (!dir) return fw::fail(LockError{LockError::Kind::Failed, dir.error()});
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int fd = ::openat(dir->get(), LOCK_NAME,
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            Fd lock_fd(fd);
            std::string line = std::to_string(::getpid()) + "\n";
            (void)!::write(lock_fd.get(), line.data(), line.size());
            return DeviceLock(state_dir / LOCK_NAME, true);
        }
        if (errno != EEXIST) {
            return fw::fail(LockError{LockError::Kind::Failed, errno_text(errno)});
        }
        struct stat st {};
        // The age of what a linked lock file points at; the removal takes the link itself.
        if (::fstatat(dir->get(), LOCK_NAME, &st, 0) == 0 && stale(st) &&
            remove_stale_lock(dir->get())) {
            continue;
        }
        if (std::chrono::steady_clock::now() - start >= wait) {
            return fw::fail(LockError{LockError::Kind::Busy, {}});
        }
        std::this_thread::sleep_for(LOCK_POLL);
    }
}

void release_device_lock(DeviceLock& lock) {
    if (!lock.held) return;
    (void)::unlink(lock.path.c_str());
    lock.held = false;
}

std::int64_t parse_signed_out_at(std::string_view text) {
    if (!is_utf8(text)) return 0;
    std::string_view t = trim_unicode_space(text);
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        if (!t.empty() && t.front() == '-') return 0;
    }
    if (t.empty()) return 0;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, 10);
    if (ec != std::errc() || end != t.data() + t.size()) return 0;
    return value;
}

std::int64_t read_signed_out_at(const std::filesystem::path& state_dir) {
    auto dir = open_state_dir(state_dir, false);
    if (!dir) return 0;
    // Non-blocking, so that a FIFO in the file's place cannot stall the caller.
    int fd = ::openat(dir->get(), STAMP_NAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    Fd file(fd);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    std::string text;
    char buf[256];
    for (;;) {
        ssize_t n = ::read(file.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return 0;
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    return parse_signed_out_at(text);
}

bool write_signed_out_at(const std::filesystem::path& state_dir, std::int64_t stamp) {
    auto dir = open_state_dir(state_dir, true);
    if (!dir) return false;
    int fd = ::openat(dir->get(), STAMP_NAME,
                      O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    Fd file(fd);
    std::string line = std::to_string(stamp) + "\n";
    return ::write(file.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

std::int64_t now_millis() {
    using namespace std::chrono;
    auto since = system_clock::now().time_since_epoch();
    if (since.count() < 0) return 0;
    return duration_cast<milliseconds>(since).count();
}

}  // namespace velun
