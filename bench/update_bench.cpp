// Installer download throughput: velun_update_chunk calls from a page of the real shell,
// through page API, IPC, access check, base64 decoding and the append, against a bare
// WebKitGTK page posting the same base64 chunks through a script message with reply, whose
// native side decodes each with GLib and appends it to a file. Same run, same chunks.
//   scripts/with-e2e-env build/NAME/bench/update_bench [rounds]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_common.hpp"
#include "support/e2e.hpp"

using namespace velun::test;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t TOTAL = 64u << 20;  // decoded bytes per measured round

// ---- the pages ----------------------------------------------------------------------------

// One round in the page: begin, then TOTAL / size chunks one after the other, as an updater
// sends them. `begin` and `chunk` (of `data`) are expressions yielding a promise of {ok, value,
// error}. Answers the milliseconds of the chunk calls. Every chunk is a string of its own, made
// before the clock starts: the engine keeps work done on a string with it (its hash, say), so
// sending one string again and again would flatter whoever sends it unchanged.
std::string page_round(std::size_t size, const std::string& begin, const std::string& chunk) {
    return "const S = " + std::to_string(size) + ", K = " + std::to_string(TOTAL / size) +
           R"JS(;
      const u8 = new Uint8Array(S);
      for (let i = 0; i < S; i++) u8[i] = (Math.imul(i, 2654435761) >>> 24) & 255;
      let bin = '';
      for (let i = 0; i < S; i += 0x8000) bin += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
      const chunks = [];
      for (let k = 0; k < K; k++)
        chunks.push(btoa(String.fromCharCode(k & 255, (k >> 8) & 255, k >> 16) + bin.slice(3)));
      const begun = await )JS" +
           begin + R"JS(;
      if (!begun.ok) throw begun.error;
      const t0 = performance.now();
      for (let k = 0; k < K; k++) {
        const data = chunks[k];
        chunks[k] = null;
        const r = await )JS" +
           chunk + R"JS(;
        if (!r.ok) throw r.error;
        if (r.value !== (k + 1) * S) throw 'received ' + r.value + ' after chunk ' + k;
      }
      return performance.now() - t0;
    )JS";
}

const char* const SHELL_BEGIN = "call('velun_update_begin', {filename: 'bench.AppImage'})";
const char* const SHELL_CHUNK = "call('velun_update_chunk', {data: data})";
const char* const BARE_PRELUDE = R"JS(
window.bare = (v) => window.webkit.messageHandlers.bench.postMessage(v).then(
    (n) => (n >= 0 ? {ok: true, value: n} : {ok: false, error: 'bare append failed'}),
    (e) => ({ok: false, error: String(e)}));
)JS";

// ---- measuring ----------------------------------------------------------------------------

// A program under measurement: the page's channel, its UI and web processes, and the CPU
// time these spent in the measured rounds.
struct Program {
    std::string channel;
    pid_t ui = -1, web = -1;
    double ui_cpu = 0, web_cpu = 0;
};

// Milliseconds of one round, or nullopt after printing why. A measured round adds up CPU time.
std::optional<double> round_ms(PanelSite& site, Program& p, const std::string& js, bool measured) {
    const double ui0 = bench::cpu_seconds(p.ui), web0 = bench::cpu_seconds(p.web);
    auto r = site.run(p.channel, js, std::chrono::minutes(10));
    if (measured) {
        p.ui_cpu += bench::cpu_seconds(p.ui) - ui0;
        p.web_cpu += bench::cpu_seconds(p.web) - web0;
    }
    if (!r || !(*r)["ok"].get<bool>()) {
        std::fprintf(stderr, "update_bench: %s round failed: %s\n", p.channel.c_str(),
                     r ? r->dump().c_str() : "no answer");
        return std::nullopt;
    }
    return (*r)["value"].get<double>();
}

double mb_per_s(double ms) {
    return TOTAL / 1e6 / (ms / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::in_harness()) return 1;
    const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 3;

    std::string tmpl = (fs::temp_directory_path() / "velun-update-bench.XXXXXX").string();
    const fs::path tmp = ::mkdtemp(tmpl.data());
    int status = 0;
    {
        PanelSite site;
        site.page("/app/care-board", driven_page("main"));
        site.page("/bench/bare-update", driven_page("bare", BARE_PRELUDE));
        auto shell = start_shell({}, {{"TMPDIR", tmp.string()}});
        auto bare = bench::start_bare(panel_url("/bench/bare-update"),
                                      {"update", (tmp / "bare.bin").string()});
        if (!site.run("main", "return 1") || !site.run("bare", "return 1")) {
            std::fprintf(stderr, "update_bench: a page did not come up\n");
            bench::print_err_lines(*shell);
            bench::print_err_lines(*bare);
            return 1;
        }
        Program on_shell{"main", shell->pid()}, on_bare{"bare", bare->pid()};
        for (Program* p : {&on_shell, &on_bare}) {
            auto web = bench::child_named(p->ui, "WebKitWebProc");
            if (!web) {
                std::fprintf(stderr, "update_bench: no web process below %d\n", int(p->ui));
                return 1;
            }
            p->web = *web;
        }
        std::printf(
            "update_chunk throughput, %zu MiB decoded per round, best of %d rounds,\n"
            "shell and bare taking turns (MB = 10^6 bytes)\n",
            TOTAL >> 20, rounds);
        std::printf("%10s %12s %12s %8s   %s\n", "chunk", "shell MB/s", "bare MB/s", "ratio",
                    "CPU ms per MiB: shell UI + web, bare UI + web");
        for (std::size_t size : {std::size_t(64) << 10, std::size_t(1) << 20}) {
            const std::string shell_js = page_round(size, SHELL_BEGIN, SHELL_CHUNK);
            const std::string bare_js = page_round(size, "bare(null)", "bare(data)");
            double best_shell = 1e30, best_bare = 1e30;
            for (Program* p : {&on_shell, &on_bare}) p->ui_cpu = p->web_cpu = 0;
            // A first, unmeasured round of each warms the page, the IPC path and the files.
            for (int round = 0; round <= rounds && status == 0; ++round) {
                auto s = round_ms(site, on_shell, shell_js, round > 0);
                auto b = s ? round_ms(site, on_bare, bare_js, round > 0) : std::nullopt;
                if (!s || !b) {
                    status = 1;
                } else if (round > 0) {
                    best_shell = std::min(best_shell, *s);
                    best_bare = std::min(best_bare, *b);
                }
            }
            if (status != 0) break;
            const double s = mb_per_s(best_shell), b = mb_per_s(best_bare);
            auto ms_per_mib = [&](double cpu_s) {
                return cpu_s * 1000.0 / (rounds * (TOTAL >> 20));
            };
            std::printf("%7zu KiB %12.1f %12.1f %8.2f   %5.1f + %5.1f, %5.1f + %5.1f\n", size >> 10,
                        s, b, s / b, ms_per_mib(on_shell.ui_cpu), ms_per_mib(on_shell.web_cpu),
                        ms_per_mib(on_bare.ui_cpu), ms_per_mib(on_bare.web_cpu));
            std::fflush(stdout);
        }
    }
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return status;
}
