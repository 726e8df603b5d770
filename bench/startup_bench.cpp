// Start-up: from the start of the process to the load event of the first page of window
// "main", the real shell against a bare WebKitGTK program loading the same page. Several
// runs of each, taking turns; prints every run, the medians and their ratio.
//   scripts/with-e2e-env build/NAME/bench/startup_bench [runs]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <velun/settings.hpp>

#include "bench_common.hpp"
#include "support/e2e.hpp"

namespace {

using namespace velun::test;
using Clock = std::chrono::steady_clock;

// The page tells the double about its load event; the arrival time is what counts.
const char* const PAGE = R"(<!doctype html><html><head><meta charset="utf-8"><title>start</title>
</head><body><p>start-up bench</p><script>
window.addEventListener('load', () => fetch('https://care.velun.test/__loaded',
    {method: 'POST', mode: 'no-cors', body: 'x'}));
</script></body></html>)";

// Milliseconds from the start of the program to its page's load event; nullopt after
// printing why.
template <class Start>
std::optional<double> measure(const char* name, bench::LoadSignal& loaded, Start start) {
    loaded.reset();
    auto t0 = Clock::now();
    std::unique_ptr<ChildProcess> child = start();
    auto at = loaded.wait(std::chrono::seconds(60));
    if (!at) {
        std::fprintf(stderr, "\n%s: no load event\n", name);
        bench::print_err_lines(*child);
        return std::nullopt;
    }
    child->terminate();
    child->wait_exit(std::chrono::seconds(10));
    return std::chrono::duration<double, std::milli>(*at - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::in_harness()) return 1;
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 7;
    PanelSite site;
    bench::LoadSignal loaded;
    site.page("/app/care-board", PAGE);
    bench::serve_load_ping(site, loaded);
    const std::string start(velun::settings::PANEL_START_URL);

    std::printf("process start to the load event of the first page, %d runs each, taking turns\n",
                runs);
    // Turns, so that a change in the machine's load weighs on both alike.
    std::vector<double> shell, bare;
    for (int i = 0; i < runs; ++i) {
        auto s = measure("shell", loaded, [] { return start_shell({}); });
        auto b =
            s ? measure("bare", loaded, [&] { return bench::start_bare(start); }) : std::nullopt;
        if (!s || !b) return 1;
        shell.push_back(*s);
        bare.push_back(*b);
    }
    for (auto [name, ms] : {std::pair{"shell", &shell}, std::pair{"bare", &bare}}) {
        std::printf("%-6s", name);
        for (double v : *ms) std::printf(" %7.1f", v);
        std::printf("  ms\n");
    }
    using bench::median;
    std::printf("median shell %.1f ms, bare %.1f ms, ratio %.2f\n", median(shell), median(bare),
                median(shell) / median(bare));
    return 0;
}
