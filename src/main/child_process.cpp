#include "main/child_process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace velun {

std::string os_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

namespace {

class SpawnActions {
  public:
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&fa_) == 0; }
    ~SpawnActions() {
        if (ok_) posix_spawn_file_actions_destroy(&fa_);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t* get() { return &fa_; }

  private:
    posix_spawn_file_actions_t fa_;
    bool ok_ = false;
};

}  // namespace

fw::Result<pid_t> start_child(const std::vector<std::string>& argv, ChildOutput output) {
    if (argv.empty()) return fw::fail(os_error_text(EINVAL));
    // An argument cannot carry a NUL: passing it would silently cut the argument short.
    for (const auto& a : argv)
        if (a.find('\0') != std::string::npos) return fw::fail(os_error_text(EINVAL));
    std::vector<char*> cargv;
    cargv.reserve(argv.size() + 1);
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);

    SpawnActions actions;
    if (!actions.ok()) return fw::fail(os_error_text(ENOMEM));
    if (output == ChildOutput::Null) {
        int rc = posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null",
                                                  O_WRONLY, 0);
        if (rc == 0)
            rc = posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);
        if (rc != 0) return fw::fail(os_error_text(rc));
    }
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, cargv[0], actions.get(), nullptr, cargv.data(), environ);
    if (rc != 0) return fw::fail(os_error_text(rc));
    return pid;
}

int wait_child(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return status;
}

void reap_when_done(pid_t pid) {
    try {
        std::thread([pid] { wait_child(pid); }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: collect it now if it already ended; at worst one zombie remains
        // until the shell exits.
        int status = 0;
        waitpid(pid, &status, WNOHANG);
    }
}

fw::Status start_detached(const std::vector<std::string>& argv, ChildOutput output) {
    auto pid = start_child(argv, output);
    if (!pid) return fw::fail(std::move(pid).error());
    reap_when_done(*pid);
    return {};
}

}  // namespace velun
