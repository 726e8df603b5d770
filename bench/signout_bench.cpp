// How long a sign-out takes to reach running shells: two real shells watch one state
// directory while the command-line sign-out of a third shell process signs out 20 times.
// Prints, per watching shell and over both, the median and the worst delay between the new
// stamp and the shell's sign-out line. Runs itself inside the end-to-end harness.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_common.hpp"
#include "signin_state.hpp"
#include "support/shell_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kSignouts = 20;
const char* kLine = "[velun-signin] signed out elsewhere:";

std::size_t count_lines(const velun::test::ChildProcess& shell) {
    std::size_t n = 0;
    for (const auto& line : shell.err_lines())
        if (line.find(kLine) != std::string::npos) ++n;
    return n;
}

void print(const char* name, std::vector<long long> delays) {
    if (delays.empty()) return;
    std::printf("%-6s sign-outs %zu  median %.1f ms  worst %lld ms\n", name, delays.size(),
                bench::median(delays), *std::max_element(delays.begin(), delays.end()));
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("VELUN_IN_E2E")) {
        // A display, a window manager and a private Secret Service come from the harness.
        std::string harness = std::string(VELUN_SOURCE_DIR) + "/scripts/with-e2e-env";
        std::vector<char*> args{harness.data()};
        for (int i = 0; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        ::execv(harness.c_str(), args.data());
        std::perror("with-e2e-env");
        return 1;
    }
    const std::string exe = std::string(VELUN_BINARY_DIR) + "/src/velun-care-board";
    std::string tmpl = (fs::temp_directory_path() / "signout-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return 1;
    const fs::path state = fs::path(tmpl) / "state";
    ::setenv("VELUN_SIGNIN_DIR", state.c_str(), 1);

    // The page does not matter: the check only needs the window.
    const std::string start = "https://care.velun.test/app/care-board?bench=1";
    std::vector<std::unique_ptr<velun::test::ChildProcess>> shells;
    for (int i = 0; i < 2; ++i) {
        shells.push_back(
            std::make_unique<velun::test::ChildProcess>(std::vector<std::string>{exe, start}));
        if (!shells.back()->wait_for_err("[velun-signin] start:", 60s)) {
            std::fprintf(stderr, "shell %d did not start\n", i + 1);
            return 1;
        }
    }
    // Let both windows come up and their watch threads begin.
    std::this_thread::sleep_for(3s);

    std::vector<long long> per_shell[2], all;
    for (int round = 1; round <= kSignouts; ++round) {
        auto out = velun::test::run_program({exe, "--velun-signout"}, {}, false, 30s);
        const std::int64_t stamp = velun::read_signed_out_at(state);
        if (out.status != 0 || stamp == 0) {
            std::fprintf(stderr, "sign-out %d failed: %s", round, out.err.c_str());
            return 1;
        }
        bool seen[2] = {false, false};
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while ((!seen[0] || !seen[1]) && std::chrono::steady_clock::now() < deadline) {
            for (int i = 0; i < 2; ++i) {
                if (seen[i] || count_lines(*shells[i]) < static_cast<std::size_t>(round)) continue;
                seen[i] = true;
                long long delay = velun::now_millis() - stamp;
                per_shell[i].push_back(delay);
                all.push_back(delay);
            }
            std::this_thread::sleep_for(2ms);
        }
        if (!seen[0] || !seen[1]) {
            std::fprintf(stderr, "sign-out %d never reached a shell\n", round);
            return 1;
        }
        // An offset that does not divide the watch period, so that the rounds sample it.
        std::this_thread::sleep_for(std::chrono::milliseconds(400 + 97 * round % 1500));
    }
    print("shell1", per_shell[0]);
    print("shell2", per_shell[1]);
    print("both", all);
    shells.clear();
    fs::remove_all(tmpl);
    return 0;
}
