// Round trip of a page's command call: the real shell (a framework plugin command and a
// shell command, both granted and trivial) against a bare script-message-with-reply
// channel of the same WebKitGTK build. Prints microseconds per call and their ratio.
//   scripts/with-e2e-env build/NAME/bench/invoke_bench [calls]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_common.hpp"
#include "support/e2e.hpp"

namespace {

using namespace velun::test;

// `send` is an expression that makes one call and yields its promise.
std::string timing_page(const std::string& prelude, const std::string& send,
                        const std::string& name, int calls) {
    return test_page(prelude + R"JS(
      const calls = )JS" +
                     std::to_string(calls) + R"JS(;
      const send = () => )JS" +
                     send + R"JS(;
      for (let i = 0; i < 300; i++) await send();
      const rounds = [];
      for (let r = 0; r < 3; r++) {
        const t0 = performance.now();
        for (let i = 0; i < calls; i++) await send();
        rounds.push((performance.now() - t0) * 1000 / calls);
      }
      report(')JS" + name +
                     R"JS(', rounds);
    )JS");
}

// Starts the program, waits for the page's rounds and answers their median.
std::optional<double> run(PanelSite& site, std::unique_ptr<ChildProcess> child,
                          const std::string& name) {
    auto r = site.wait_report(name, std::chrono::minutes(5));
    if (!r || !r->is_array()) {
        std::fprintf(stderr, "%s: no result\n", name.c_str());
        bench::print_err_lines(*child);
        return std::nullopt;
    }
    return bench::median(r->get<std::vector<double>>());
}

}  // namespace

int main(int argc, char** argv) {
    if (auto status = bench::bare_main_or_no_harness(argc, argv)) return *status;
    const int calls = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 5000;
    PanelSite site;
    const std::string fw_send = "window.__VELUN_FW__.core.invoke";
    site.page("/app/care-board",
              timing_page("", fw_send + "('plugin:app|name', {})", "plugin", calls));
    site.page("/bench/tts", timing_page("", fw_send + "('tts_available', {})", "shell", calls));
    // The bare page parses the reply as the page API does.
    site.page("/bench/bare",
              timing_page("const h = window.webkit.messageHandlers.bench;\n",
                          "h.postMessage({cmd: 'plugin:app|name', key: 'k', json: '{}'})"
                          ".then((t) => JSON.parse(t).ok)",
                          "bare", calls));

    auto plugin = run(site, start_shell({}), "plugin");
    // A command-line URL on the panel host replaces the start page.
    auto shell_cmd = run(site, start_shell({panel_url("/bench/tts")}), "shell");
    auto bare = run(site, bench::start_bare(panel_url("/bench/bare")), "bare");
    if (!plugin || !shell_cmd || !bare) return 1;

    std::printf("invoke round trip, %d calls x 3 rounds, median of rounds\n", calls);
    std::printf("  shell, plugin:app|name   %8.1f us/call  ratio %.2f\n", *plugin, *plugin / *bare);
    std::printf("  shell, tts_available     %8.1f us/call  ratio %.2f\n", *shell_cmd,
                *shell_cmd / *bare);
    std::printf("  bare WebKitGTK reply     %8.1f us/call\n", *bare);
    return 0;
}
