// Idle memory: proportional set size (Pss of /proc/PID/smaps_rollup) of the shell's UI, web
// and network processes ten seconds after the load of its start page, against a bare
// maximized WebKitGTK window on the same page. The page is the shell's embedded page with a
// script that reports its load event. In each run both programs start together and are
// sampled together, ten seconds after the later of the two loads, so that other programs on
// the machine sharing library pages weigh on both alike; the pages each process wrote itself
// ("dirty": heap, stacks, relocated data) do not depend on those at all. Prints every run,
// the medians and the differences.
//   scripts/with-e2e-env build/NAME/bench/memory_bench [runs] [signin]
// "signin" keeps shared sign-in on, as the product ships it (it reads the credential store
// at start and watches for sign-outs); without it the shell runs with it off.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <velun/settings.hpp>

#include "bench_common.hpp"
#include "support/e2e.hpp"

namespace {

using namespace velun::test;

constexpr auto SETTLE = std::chrono::seconds(10);

std::string page() {
    std::ifstream in(std::string(VELUN_SOURCE_DIR) + "/dist-stub/index.html");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string html = ss.str();
    const std::string ping = R"(<script>
window.addEventListener('load', () => fetch('https://care.velun.test/__loaded',
    {method: 'POST', mode: 'no-cors', body: 'x'}));
</script>)";
    auto at = html.rfind("</body>");
    return at == std::string::npos ? html + ping : html.insert(at, ping);
}

// KiB: Pss by process kind ("other" sums whatever else runs below the program), and the
// private dirty pages of them all.
struct Sample {
    long ui = 0, web = 0, network = 0, other = 0, dirty = 0;
    long total() const { return ui + web + network + other; }
};

std::optional<Sample> sample(pid_t root) {
    Sample s;
    for (pid_t pid : bench::process_tree(root)) {
        auto m = bench::memory_kib(pid);
        if (!m) continue;
        const std::string name = bench::process_name(pid);
        if (pid == root)
            s.ui += m->pss;
        else if (name.rfind("WebKitWebProc", 0) == 0)
            s.web += m->pss;
        else if (name.rfind("WebKitNetwork", 0) == 0)
            s.network += m->pss;
        else
            s.other += m->pss;
        s.dirty += m->private_dirty;
    }
    if (s.ui == 0 || s.web == 0 || s.network == 0) return std::nullopt;
    return s;
}

double mib(double kib) {
    return kib / 1024;
}

void print_sample(const char* name, const Sample& s, const char* format = "%8.1f") {
    std::printf("  %-6s", name);
    for (long v : {s.ui, s.web, s.network, s.other, s.total(), s.dirty})
        std::printf(format, mib(double(v)));
    std::printf("\n");
    std::fflush(stdout);
}

Sample median_of(const std::vector<Sample>& v) {
    auto m = [&](long Sample::*f) {
        std::vector<long> x;
        for (auto& s : v) x.push_back(s.*f);
        return long(bench::median(x));
    };
    return {m(&Sample::ui), m(&Sample::web), m(&Sample::network), m(&Sample::other),
            m(&Sample::dirty)};
}

}  // namespace

int main(int argc, char** argv) {
    if (!bench::in_harness()) return 1;
    const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 3;
    const bool signin = argc >= 3 && std::string(argv[2]) == "signin";
    PanelSite site;
    bench::LoadSignal loaded;
    site.page("/app/care-board", page());
    bench::serve_load_ping(site, loaded);
    const std::string start(velun::settings::PANEL_START_URL);
    const std::map<std::string, std::string> env{{"VELUN_SHARED_SIGNIN", signin ? "1" : "0"}};

    std::printf("idle memory %lld s after the load event, MiB, shared sign-in %s\n",
                static_cast<long long>(SETTLE.count()), signin ? "on" : "off");
    std::printf("  %-6s%8s%8s%8s%8s%8s%8s\n", "", "UI", "web", "network", "other", "Pss", "dirty");
    std::vector<Sample> shell, bare;
    for (int i = 0; i < runs; ++i) {
        loaded.reset();
        auto s_child = start_shell({}, env);
        auto b_child = bench::start_bare(start);
        if (!loaded.wait(std::chrono::seconds(60), 2)) {
            std::fprintf(stderr, "no load event from one of the programs\n");
            bench::print_err_lines(*s_child);
            bench::print_err_lines(*b_child);
            return 1;
        }
        std::this_thread::sleep_for(SETTLE);
        auto s = sample(s_child->pid());
        auto b = sample(b_child->pid());
        if (!s || !b) {
            std::fprintf(stderr, "the three processes of a program were not all found\n");
            return 1;
        }
        print_sample("shell", *s);
        print_sample("bare", *b);
        shell.push_back(*s);
        bare.push_back(*b);
    }
    const Sample s = median_of(shell), b = median_of(bare);
    std::printf("median of %d runs (Pss: the sum of the medians)\n", runs);
    print_sample("shell", s);
    print_sample("bare", b);
    const Sample diff{s.ui - b.ui, s.web - b.web, s.network - b.network, s.other - b.other,
                      s.dirty - b.dirty};
    print_sample("diff", diff, "%+8.1f");
    return 0;
}
