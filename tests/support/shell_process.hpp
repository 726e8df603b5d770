// Runs the real shell binary (or any program) as a child process for end-to-end tests:
// captures its standard streams line by line and lets a test wait for a line.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velun::test {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs `argv` to completion with `env` (the whole environment when `clean_env`, else added to
// the current one) and returns what it printed. Kills it after `timeout`.
RunResult run_program(const std::vector<std::string>& argv,
                      const std::map<std::string, std::string>& env = {}, bool clean_env = false,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60));

// Only what a user's session hands the shell (PATH, HOME, the session bus, XDG_RUNTIME_DIR),
// with the sign-in state in `signin_dir`: for runs with `clean_env`.
std::map<std::string, std::string> session_env(const std::string& signin_dir);

class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& env = {}, bool clean_env = false);
    ~ChildProcess();  // terminates the process if it is still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Waits until a line of standard error contains `needle`; returns that line.
    std::optional<std::string> wait_for_err(const std::string& needle,
                                            std::chrono::milliseconds timeout);
    std::vector<std::string> err_lines() const;
    std::vector<std::string> out_lines() const;
    // Waits for the exit; nullopt on time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout);
    void terminate();
    // Waits until both streams reached their end (the process and its children closed them).
    void join_readers();

  private:
    void reader(int fd, std::vector<std::string>* lines);

    pid_t pid_ = -1;
    std::optional<int> status_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> out_, err_;
    std::thread out_reader_, err_reader_;
};

}  // namespace velun::test
