// Round trip of a page's command call: the real shell (a framework plugin command and a
// shell command, both granted and trivial) against a bare script-message-with-reply
// channel of the same WebKitGTK build. Both programs run at once and take turns, round by
// round, so that a change in the machine's load weighs on both alike. Prints microseconds
// per call (the median of the rounds), their ratio, and the CPU time that the UI and the web
// process spent per call.
//   scripts/with-e2e-env build/NAME/bench/invoke_bench [calls] [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "support/e2e.hpp"

namespace {

using namespace velun::test;

constexpr int WARM_UP = 300;  // unmeasured calls before each round

// One round in the page: `calls` calls one after the other, after a few unmeasured ones.
// `send` is an expression that makes one call and yields its promise. Answers microseconds
// per call.
std::string round_js(const std::string& send, int calls) {
    return "const send = () => " + send + ";\nconst calls = " + std::to_string(calls) + R"JS(;
      for (let i = 0; i < )JS" +
           std::to_string(WARM_UP) + R"JS(; i++) await send();
      const t0 = performance.now();
      for (let i = 0; i < calls; i++) await send();
      return (performance.now() - t0) * 1000 / calls;
    )JS";
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::in_harness()) return 1;
    const int calls = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int rounds = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 15;
    PanelSite site;
    site.page("/app/care-board", driven_page("main"));
    site.page("/bench/bare", driven_page("bare"));
    auto shell = start_shell({});
    auto bare = bench::start_bare(panel_url("/bench/bare"));
    if (!site.run("main", "return 1") || !site.run("bare", "return 1")) {
        std::fprintf(stderr, "invoke_bench: a page did not come up\n");
        bench::print_err_lines(*shell);
        bench::print_err_lines(*bare);
        return 1;
    }

    const std::string fw_send = "window.__VELUN_FW__.core.invoke";
    struct Kind {
        const char* name;
        const char* channel;
        std::string js;
        std::vector<double> us = {};
        double ui_cpu = 0, web_cpu = 0;
    };
    auto shell_web = bench::child_named(shell->pid(), "WebKitWebProc");
    auto bare_web = bench::child_named(bare->pid(), "WebKitWebProc");
    if (!shell_web || !bare_web) {
        std::fprintf(stderr, "invoke_bench: a web process was not found\n");
        return 1;
    }
    std::vector<Kind> kinds = {
        {"shell, plugin:app|name", "main", round_js(fw_send + "('plugin:app|name', {})", calls)},
        {"shell, tts_available", "main", round_js(fw_send + "('tts_available', {})", calls)},
        // The bare page parses the reply as the page API does.
        {"bare WebKitGTK reply", "bare",
         round_js("window.webkit.messageHandlers.bench.postMessage("
                  "{cmd: 'plugin:app|name', key: 'k', json: '{}'}).then((t) => JSON.parse(t).ok)",
                  calls)},
    };
    for (int r = 0; r < rounds; ++r) {
        for (auto& k : kinds) {
            const bool on_shell = std::string(k.channel) == "main";
            const pid_t ui = on_shell ? shell->pid() : bare->pid();
            const pid_t web = on_shell ? *shell_web : *bare_web;
            const double u0 = bench::cpu_seconds(ui), w0 = bench::cpu_seconds(web);
            auto out = site.run(k.channel, k.js, std::chrono::minutes(5));
            k.ui_cpu += bench::cpu_seconds(ui) - u0;
            k.web_cpu += bench::cpu_seconds(web) - w0;
            if (!out || !(*out)["ok"].get<bool>()) {
                std::fprintf(stderr, "%s: round failed: %s\n", k.name,
                             out ? out->dump().c_str() : "no answer");
                bench::print_err_lines(*shell);
                return 1;
            }
            k.us.push_back((*out)["value"].get<double>());
        }
    }

    const double bare_us = bench::median(kinds.back().us);
    std::printf("invoke round trip, %d calls x %d rounds taking turns, median of rounds\n", calls,
                rounds);
    for (const auto& k : kinds) {
        const double us = bench::median(k.us);
        const double n = double(rounds) * (calls + WARM_UP) / 1e6;  // calls, in millions
        std::printf("  %-24s %8.1f us/call  ratio %.2f   CPU us/call: UI %6.1f, web %6.1f\n",
                    k.name, us, us / bare_us, k.ui_cpu / n, k.web_cpu / n);
    }
    return 0;
}
