// Installer download throughput: velun_update_chunk calls from a page of the real shell,
// through page API, IPC, access check, base64 decoding and the append, against appending the
// same bytes to the same file natively. Run inside scripts/with-e2e-env (as root).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/e2e.hpp"

using namespace velun::test;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t TOTAL = 64u << 20;  // bytes per measured round
constexpr int ROUNDS = 3;

// One round in the page: begin, then TOTAL / size chunks one after the other, as an updater
// sends them. Answers the milliseconds of the chunk calls.
std::string page_round(std::size_t size, std::size_t count) {
    return "const S = " + std::to_string(size) + ", K = " + std::to_string(count) + R"JS(;
      const u8 = new Uint8Array(S);
      for (let i = 0; i < S; i++) u8[i] = (Math.imul(i, 2654435761) >>> 24) & 255;
      let bin = '';
      for (let i = 0; i < S; i += 0x8000) bin += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
      const data = btoa(bin);
      const begin = await call('velun_update_begin', {filename: 'bench.AppImage'});
      if (!begin.ok) throw begin.error;
      const t0 = performance.now();
      for (let k = 0; k < K; k++) {
        const r = await call('velun_update_chunk', {data: data});
        if (!r.ok) throw r.error;
      }
      return {ms: performance.now() - t0, path: begin.value};
    )JS";
}

// The same bytes appended to the same file, one open-append-close per chunk like the command.
double native_seconds(const std::string& path, const std::vector<char>& chunk, std::size_t count) {
    int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    if (fd >= 0) ::close(fd);
    auto t0 = std::chrono::steady_clock::now();
    for (std::size_t k = 0; k < count; ++k) {
        int f = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (f < 0) return -1;
        std::size_t done = 0;
        while (done < chunk.size()) {
            ssize_t n = ::write(f, chunk.data() + done, chunk.size() - done);
            if (n <= 0) {
                ::close(f);
                return -1;
            }
            done += std::size_t(n);
        }
        ::close(f);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double mb_per_s(std::size_t bytes, double seconds) {
    return bytes / 1e6 / seconds;
}

}  // namespace

int main() {
    if (!e2e_available()) {
        std::fprintf(stderr, "update_bench: run inside scripts/with-e2e-env as root\n");
        return 2;
    }
    std::string tmpl = (fs::temp_directory_path() / "velun-update-bench.XXXXXX").string();
    const fs::path tmp = ::mkdtemp(tmpl.data());

    int status = 0;
    {
        PanelSite site;
        site.page("/app/care-board", driven_page("main"));
        auto shell = start_shell({}, {{"TMPDIR", tmp.string()}});
        if (!site.run("main", "return 1")) {
            std::fprintf(stderr, "update_bench: the shell's page did not come up\n");
            return 1;
        }
        std::printf("update_chunk throughput, %zu MiB per round, best of %d (MB = 10^6 bytes)\n",
                    TOTAL >> 20, ROUNDS);
        std::printf("%10s %14s %14s %8s\n", "chunk", "page MB/s", "native MB/s", "ratio");
        for (std::size_t size : {std::size_t(64) << 10, std::size_t(1) << 20}) {
            const std::size_t count = TOTAL / size;
            double best_page = 1e30, best_native = 1e30;
            std::string path;
            // A first, unmeasured round warms the page, the IPC path and the file system.
            for (int round = 0; round <= ROUNDS; ++round) {
                auto r = site.run("main", page_round(size, count), std::chrono::minutes(10));
                if (!r || !(*r)["ok"].get<bool>()) {
                    std::fprintf(stderr, "update_bench: page round failed: %s\n",
                                 r ? r->dump().c_str() : "no answer");
                    status = 1;
                    break;
                }
                path = (*r)["value"]["path"].get<std::string>();
                if (round > 0)
                    best_page = std::min(best_page, (*r)["value"]["ms"].get<double>() / 1000.0);
            }
            if (status != 0) break;
            // The very bytes the page sent: the first chunk of the file it wrote.
            std::vector<char> chunk(size);
            std::ifstream(path, std::ios::binary).read(chunk.data(), std::streamsize(size));
            for (int round = 0; round <= ROUNDS; ++round) {
                double s = native_seconds(path, chunk, count);
                if (s < 0) {
                    std::fprintf(stderr, "update_bench: native write failed\n");
                    status = 1;
                    break;
                }
                if (round > 0) best_native = std::min(best_native, s);
            }
            if (status != 0) break;
            double page = mb_per_s(TOTAL, best_page), native = mb_per_s(TOTAL, best_native);
            std::printf("%7zu KiB %14.1f %14.1f %8.4f\n", size >> 10, page, native, page / native);
            std::fflush(stdout);
        }
    }
    std::error_code ec;
    fs::remove_all(tmp, ec);
    return status;
}
