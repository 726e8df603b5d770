// What the benchmarks share: the median of their runs, starting the bare WebKitGTK program
// (bare_webkit.cpp), waiting for a page's load event, and what /proc tells of a program's
// processes.
#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/e2e.hpp"

namespace bench {

template <class T>
double median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// False, after saying so, outside the end-to-end environment.
inline bool in_harness() {
    if (velun::test::e2e_available()) return true;
    std::fprintf(stderr, "run inside scripts/with-e2e-env (as root)\n");
    return false;
}

// The bare program loading `url`; `extra` follows the URL.
inline std::unique_ptr<velun::test::ChildProcess> start_bare(
    const std::string& url, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{VELUN_BARE_WEBKIT_EXE, url};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<velun::test::ChildProcess>(argv);
}

// What a child wrote on its standard error, indented, for a run that failed.
inline void print_err_lines(const velun::test::ChildProcess& child) {
    for (auto& l : child.err_lines()) std::fprintf(stderr, "  %s\n", l.c_str());
}

// When pages' load events reached the double: its handler calls hit(), a bench waits.
class LoadSignal {
  public:
    using Clock = std::chrono::steady_clock;
    void hit() {
        std::lock_guard lk(mu_);
        at_.push_back(Clock::now());
        cv_.notify_all();
    }
    void reset() {
        std::lock_guard lk(mu_);
        at_.clear();
    }
    // The time of the `n`-th load since the last reset, nullopt when it did not come in time.
    std::optional<Clock::time_point> wait(std::chrono::milliseconds timeout, std::size_t n = 1) {
        std::unique_lock lk(mu_);
        if (!cv_.wait_for(lk, timeout, [&] { return at_.size() >= n; })) return std::nullopt;
        return at_[n - 1];
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Clock::time_point> at_;
};

// The double answers the pages' load ping ("/__loaded") by signalling `loaded`.
inline void serve_load_ping(velun::test::PanelSite& site, LoadSignal& loaded) {
    site.platform().set_handler("/__loaded", [&loaded](const velun::test::RecordedRequest&) {
        loaded.hit();
        velun::test::Reply r;
        r.body = "{}";
        return r;
    });
}

// ---- processes ------------------------------------------------------------------------------

// Fields of /proc/PID/stat after the command name, the first being the state (field 3).
inline std::vector<std::string> stat_fields(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    auto close = line.rfind(')');  // the name may hold blanks and parentheses
    std::vector<std::string> out;
    if (close == std::string::npos) return out;
    std::istringstream rest(line.substr(close + 1));
    for (std::string f; rest >> f;) out.push_back(f);
    return out;
}

inline std::string process_name(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

// `root` and every live process below it, parents before their children.
inline std::vector<pid_t> process_tree(pid_t root) {
    std::vector<std::pair<pid_t, pid_t>> all;  // pid, parent
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        pid_t pid = std::atoi(name.c_str());
        auto f = stat_fields(pid);
        if (f.size() > 1) all.emplace_back(pid, std::atoi(f[1].c_str()));
    }
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (auto [pid, parent] : all)
            if (parent == tree[i]) tree.push_back(pid);
    return tree;
}

// The first process below `root` whose name begins with `prefix` (names are cut at 15
// bytes: "WebKitWebProces").
inline std::optional<pid_t> child_named(pid_t root, const std::string& prefix) {
    for (pid_t pid : process_tree(root))
        if (pid != root && process_name(pid).rfind(prefix, 0) == 0) return pid;
    return std::nullopt;
}

// User and system time the process has used so far.
inline double cpu_seconds(pid_t pid) {
    auto f = stat_fields(pid);
    if (f.size() < 13) return 0;
    return (std::atof(f[11].c_str()) + std::atof(f[12].c_str())) / double(sysconf(_SC_CLK_TCK));
}

// From /proc/PID/smaps_rollup, in KiB: the proportional set size, and the pages written by
// this process alone (heap, stacks, relocated data), which unlike Pss no other program on the
// machine sharing library pages can change.
struct Memory {
    long pss = 0;
    long private_dirty = 0;
};
inline std::optional<Memory> memory_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Memory m;
    bool seen = false;
    for (std::string line; std::getline(in, line);) {
        auto value = [&](const char* key) {
            return std::atol(line.c_str() + std::char_traits<char>::length(key));
        };
        if (line.rfind("Pss:", 0) == 0) {
            m.pss = value("Pss:");
            seen = true;
        } else if (line.rfind("Private_Dirty:", 0) == 0) {
            m.private_dirty = value("Private_Dirty:");
        }
    }
    return seen ? std::optional<Memory>(m) : std::nullopt;
}

}  // namespace bench
