/*
 * Starts a program and gathers its output lines and exit status for a test. spawn() wires both
 * outputs to pipes; one reader thread per pipe cuts the bytes into lines under mu_ and signals
 * cv_, on which wait_for_err sleeps. wait_exit reaps the child and keeps its status, which
 * terminate() checks before it sends a signal. run_program joins the readers before it copies the
 * lines, so the last output is included.
 */
#include "support/shell_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace velun::test {
namespace {

// Entries of env win over inherited ones, and the map leaves one per name. With clean set, the
// child gets nothing but env.
std::vector<std::string> make_env(const std::map<std::string, std::string>& env, bool clean) {
    std::map<std::string, std::string> all;
    if (!clean) {
        for (char** e = environ; *e; ++e) {
            std::string kv(*e);
            auto eq = kv.find('=');
            if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
    }
    for (const auto& [k, v] : env) all[k] = v;
    std::vector<std::string> out;
    for (const auto& [k, v] : all) out.push_back(k + "=" + v);
    return out;
}

// The pointers lead into v, which must stay alive and unchanged while they are used. The closing
// nullptr marks the end for exec.
std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

pid_t spawn(const std::vector<std::string>& argv_in, const std::map<std::string, std::string>& env,
            bool clean, int out_fd, int err_fd) {
    auto argv = argv_in;
    auto envv = make_env(env, clean);
    auto a = c_strings(argv);
    auto e = c_strings(envv);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 lack the close-on-exec flag, so 1 and 2 stay open in the child while
    // the original pipe ends close.
    posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so that terminate() also reaches the web engine's children.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // 0 makes the child's pid its group id, which is what lets terminate() signal -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, a[0], &fa, &attr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // posix_spawnp returns the error number instead of setting errno.
    if (rc != 0) throw std::runtime_error(std::string("spawn failed: ") + std::strerror(rc));
    return pid;
}

// Exit code 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
int decode_status(int st) {
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& env, bool clean_env) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = spawn(argv, env, clean_env, out[1], err[1]);
    // While the parent held a write end, the readers would never see end of file and joining them
    // would hang.
    close(out[1]);
    close(err[1]);
    out_reader_ = std::thread([this, fd = out[0]] { reader(fd, &out_); });
    err_reader_ = std::thread([this, fd = err[0]] { reader(fd, &err_); });
}

ChildProcess::~ChildProcess() {
    terminate();
    join_readers();
}

// Returns only when every holder of a write end has closed it, descendants of the child included.
void ChildProcess::join_readers() {
    if (out_reader_.joinable()) out_reader_.join();
    if (err_reader_.joinable()) err_reader_.join();
}

void ChildProcess::reader(int fd, std::vector<std::string>* lines) {
    std::string buf;
    char chunk[4096];
    for (;;) {
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        buf.append(chunk, static_cast<size_t>(n));
        size_t nl;
        // A chunk may end inside a line: "ab\ncd" yields "ab" and keeps "cd" for the next read.
        while ((nl = buf.find('\n')) != std::string::npos) {
            std::lock_guard lk(mu_);
            lines->push_back(buf.substr(0, nl));
            buf.erase(0, nl + 1);
            cv_.notify_all();
        }
    }
    std::lock_guard lk(mu_);
    if (!buf.empty()) lines->push_back(buf);
    cv_.notify_all();
    close(fd);
}

// Looks through all lines kept so far, so one printed before the call counts too. The child's end
// does not cut the wait short.
std::optional<std::string> ChildProcess::wait_for_err(const std::string& needle,
                                                      std::chrono::milliseconds timeout) {
    std::unique_lock lk(mu_);
    std::optional<std::string> hit;
    cv_.wait_for(lk, timeout, [&] {
        for (const auto& l : err_)
            if (l.find(needle) != std::string::npos) return hit = l, true;
        return false;
    });
    return hit;
}

std::vector<std::string> ChildProcess::err_lines() const {
    std::lock_guard lk(mu_);
    return err_;
}

std::vector<std::string> ChildProcess::out_lines() const {
    std::lock_guard lk(mu_);
    return out_;
}

// waitpid gives a status only once, so it is kept for later calls; -1 means waitpid failed. The
// deadline is tested after waitpid, so a timeout of 0 still checks once.
std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
    if (status_) return status_;
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) return status_ = decode_status(st);
        if (r < 0) return status_ = -1;
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        usleep(10000);
    }
}

void ChildProcess::terminate() {
    // Once the child is reaped, its number may pass to another process, so nothing is signalled.
    if (pid_ <= 0 || status_) return;
    kill(-pid_, SIGTERM);
    if (!wait_exit(std::chrono::seconds(5))) {
        kill(-pid_, SIGKILL);
        wait_exit(std::chrono::seconds(5));
    }
}

std::map<std::string, std::string> session_env(const std::string& signin_dir) {
    std::map<std::string, std::string> env{{"PATH", "/usr/bin:/bin"},
                                           {"VELUN_SIGNIN_DIR", signin_dir}};
    for (const char* name : {"HOME", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
        if (const char* v = std::getenv(name)) env[name] = v;
    return env;
}

RunResult run_program(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env, bool clean_env,
                      std::chrono::milliseconds timeout) {
    RunResult r;
    ChildProcess p(argv, env, clean_env);
    auto st = p.wait_exit(timeout);
    if (!st) p.terminate();
    // After a timeout this takes the status terminate() stored, such as 143 for SIGTERM (128 +
    // 15), or -1 if the child was still not reaped.
    r.status = st.value_or(p.wait_exit(std::chrono::milliseconds(0)).value_or(-1));
    p.join_readers();
    for (const auto& l : p.out_lines()) r.out += l + "\n";
    for (const auto& l : p.err_lines()) r.err += l + "\n";
    return r;
}

}  // namespace velun::test
