/*
 * Builds the assets, context and command grant an in-process app needs, and bounds the waits of a
 * test. Page texts pass through the brotli command into an asset table, which test_app_context
 * puts into the context. run_with_timeout occupies its thread until the main loop ends, so
 * wait_until has to poll from another one.
 */
#include "support/gtk_app.hpp"

#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

namespace velun::gtktest {

fw::AssetTable make_assets(const std::map<std::string, std::string>& pages) {
    // A deque that grows at its end leaves its elements in place, so views handed out earlier stay
    // valid.
    static std::deque<std::string> keep;  // asset tables hold views
    fw::AssetTable t;
    for (auto& [key, text] : pages) {
        gchar* in_path = nullptr;
        int fd = g_file_open_tmp("velun-asset-XXXXXX", &in_path, nullptr);
        if (fd < 0) throw std::runtime_error("no temporary file");
        close(fd);
        { std::ofstream(in_path, std::ios::binary) << text; }
        std::string cmd = std::string("brotli -c -q 5 '") + in_path + "'";
        FILE* p = popen(cmd.c_str(), "r");
        if (!p) throw std::runtime_error("brotli did not start");
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        // pclose waits for brotli, so the pipe is read to its end first. popen succeeds even when
        // the shell finds no such command; only this status tells.
        if (pclose(p) != 0) throw std::runtime_error("brotli failed");
        std::remove(in_path);
        g_free(in_path);
        keep.push_back(std::move(out));
        t.entries[key] = keep.back();
    }
    return t;
}

fw::AppContext test_app_context(const std::string& version, const std::string& identifier,
                                const std::map<std::string, std::string>& pages) {
    fw::AppContext ctx;
    ctx.config.product_name = "Velun-test";
    ctx.config.version = version;
    ctx.config.identifier = identifier;
    ctx.package.name = "Velun-test";
    ctx.package.version = fw::SemVer::parse(version).value();
    ctx.assets = make_assets(pages);
    return ctx;
}

fw::CommandGrant app_local_grant(std::vector<std::string> windows) {
    fw::CommandGrant g;
    g.app_local = true;
    g.windows = std::move(windows);
    return g;
}

int run_with_timeout(fw::App& app, std::chrono::seconds limit) {
    struct Watch {
        fw::App app;
    };
    // The source owns the Watch with its App copy, and the destroy callback frees it whether the
    // timer fires or is removed.
    guint id = g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(std::chrono::milliseconds(limit).count()),
        [](gpointer p) -> gboolean {
            std::fprintf(stderr, "test main loop timed out\n");
            static_cast<Watch*>(p)->app.exit(124);
            return G_SOURCE_REMOVE;
        },
        new Watch{app}, [](gpointer p) { delete static_cast<Watch*>(p); });
    int status = app.run();
    // After a timeout the source is already gone, and g_source_remove would log a critical message
    // for its id; hence the lookup.
    if (GSource* s = g_main_context_find_source_by_id(nullptr, id)) g_source_destroy(s);
    return status;
}

bool wait_until(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // One last check catches a condition that came true during the final sleep.
    return cond();
}

std::string screenshot(const std::string& name) {
    std::string path = std::string(VELUN_BINARY_DIR) + "/" + name + ".png";
    std::string cmd = "import -window root '" + path + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    return path;
}

}  // namespace velun::gtktest
