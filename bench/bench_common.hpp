// What the benchmarks share: the median of their runs, for those measured against the
// bare WebKitGTK program starting it and running as it, and what /proc tells of a program's
// processes.
#pragma once
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bare_webkit.hpp"
#include "support/e2e.hpp"

namespace bench {

template <class T>
double median(std::vector<T> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// A bench binary is also the bare program: "--bare URL" runs that. Answers the exit status
// when the process is to end here: after the bare program, or outside the harness.
inline std::optional<int> bare_main_or_no_harness(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--bare") return bare_webkit_main(argv[2]);
    if (!velun::test::e2e_available()) {
        std::fprintf(stderr, "run inside scripts/with-e2e-env (as root)\n");
        return 1;
    }
    return std::nullopt;
}

// This binary again as the bare program, loading `url`; `extra` follows the URL.
inline std::unique_ptr<velun::test::ChildProcess> start_bare(
    const std::string& url, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{std::filesystem::read_symlink("/proc/self/exe").string(),
                                  "--bare", url};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return std::make_unique<velun::test::ChildProcess>(argv);
}

// What a child wrote on its standard error, indented, for a run that failed.
inline void print_err_lines(const velun::test::ChildProcess& child) {
    for (auto& l : child.err_lines()) std::fprintf(stderr, "  %s\n", l.c_str());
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

// Proportional set size in KiB (/proc/PID/smaps_rollup), nullopt when it cannot be read.
inline std::optional<long> pss_kib(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Pss:", 0) == 0) return std::atol(line.c_str() + 4);
    return std::nullopt;
}

}  // namespace bench
