// Start-up: from the start of the process to the load event of the first page of window
// "main", the real shell against a bare WebKitGTK program loading the same page. Several
// runs of each; prints every run, the medians and their ratio.
//   scripts/with-e2e-env build/NAME/bench/startup_bench [runs]
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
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

class LoadSignal {
  public:
    void hit() {
        std::lock_guard lk(mu_);
        at_ = Clock::now();
        cv_.notify_all();
    }
    void reset() {
        std::lock_guard lk(mu_);
        at_.reset();
    }
    std::optional<Clock::time_point> wait(std::chrono::milliseconds timeout) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, timeout, [&] { return at_.has_value(); });
        return at_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::optional<Clock::time_point> at_;
};

template <class Start>
std::vector<double> measure(const char* name, int runs, LoadSignal& loaded, Start start) {
    std::vector<double> ms;
    std::printf("%-6s", name);
    for (int i = 0; i < runs; ++i) {
        loaded.reset();
        auto t0 = Clock::now();
        std::unique_ptr<ChildProcess> child = start();
        auto at = loaded.wait(std::chrono::seconds(60));
        if (!at) {
            std::fprintf(stderr, "\n%s: no load event\n", name);
            bench::print_err_lines(*child);
            return {};
        }
        ms.push_back(std::chrono::duration<double, std::milli>(*at - t0).count());
        std::printf(" %7.1f", ms.back());
        std::fflush(stdout);
        child->terminate();
        child->wait_exit(std::chrono::seconds(10));
    }
    std::printf("  ms\n");
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto status = bench::bare_main_or_no_harness(argc, argv)) return *status;
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 7;
    PanelSite site;
    LoadSignal loaded;
    site.page("/app/care-board", PAGE);
    site.platform().set_handler("/__loaded", [&](const RecordedRequest&) {
        loaded.hit();
        Reply r;
        r.body = "{}";
        return r;
    });
    const std::string start(velun::settings::PANEL_START_URL);

    std::printf("process start to the load event of the first page, %d runs each\n", runs);
    auto shell = measure("shell", runs, loaded, [] { return start_shell({}); });
    auto bare = measure("bare", runs, loaded, [&] { return bench::start_bare(start); });
    if (shell.empty() || bare.empty()) return 1;
    using bench::median;
    std::printf("median shell %.1f ms, bare %.1f ms, ratio %.2f\n", median(shell), median(bare),
                median(shell) / median(bare));
    return 0;
}
