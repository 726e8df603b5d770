// What the benchmarks share: the median of their runs, and for those measured against the
// bare WebKitGTK program, starting it and running as it.
#pragma once
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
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

}  // namespace bench
