// End-to-end harness: the platform double on port 443 serving panel pages inside the
// private namespace of scripts/with-e2e-env, reports posted back by those pages, and the
// real shell binary started against them.
#pragma once
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/platform_double.hpp"
#include "support/shell_process.hpp"

namespace velun::test {

using json = nlohmann::json;
using namespace std::chrono_literals;

// True inside scripts/with-e2e-env as root: test hosts resolve to loopback, the test CA is
// trusted and a display is there. Tests call GTEST_SKIP() otherwise.
bool e2e_available();

// "https://" + host + path, e.g. panel_url("/app/care-board").
std::string site_url(const std::string& host, const std::string& path);
std::string panel_url(const std::string& path);
std::string panel_host();  // host of the built-in start URL

// A script for test pages: report(name, value) posts {name, value} to the double.
extern const char* const REPORT_JS;
// A whole HTML page that defines report() and then runs `script`.
std::string test_page(const std::string& script);

class PanelSite {
public:
    PanelSite();  // listens on 127.0.0.1:443 with the namespace's server certificate
    ~PanelSite();
    PlatformDouble& platform() { return *double_; }

    // Serves `html` at `path` (any host).
    void page(const std::string& path, const std::string& html);
    // Waits for the first report of `name` posted after the last clear_reports().
    std::optional<json> wait_report(const std::string& name,
                                    std::chrono::milliseconds timeout = 20s);
    std::vector<json> reports(const std::string& name) const;
    void clear_reports();

private:
    std::unique_ptr<PlatformDouble> double_;
};

// The real shell with `args` (after the program name) and `env` added to this process's
// environment; VELUN_SHARED_SIGNIN defaults to "0" unless `env` sets it.
std::unique_ptr<ChildProcess> start_shell(const std::vector<std::string>& args,
                                          std::map<std::string, std::string> env = {});

// Saves a screenshot of the whole X display into the build folder; answers its path.
std::string screenshot(const std::string& name);

}  // namespace velun::test
