// End-to-end harness: the platform double on port 443 serving panel pages inside the
// private namespace of scripts/with-e2e-env, reports posted back by those pages, and the
// real shell binary started against them.
#pragma once
#include <chrono>
#include <functional>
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

// The shell's locale variables with `lang` alone set, so that its choice of language does
// not see whatever the test runner carries.
std::map<std::string, std::string> locale_env(const std::string& lang);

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

    // Runs `js`, the body of an async function, in the driven page listening on `channel`
    // (driven_page) and answers {"ok":true,"value":...} or {"ok":false,"error":...};
    // nullopt when no answer came in time.
    std::optional<json> run(const std::string& channel, const std::string& js,
                            std::chrono::milliseconds timeout = 20s);

  private:
    std::unique_ptr<PlatformDouble> double_;
};

// A test page like test_page(script) that afterwards keeps taking the scripts that
// PanelSite::run sends on `channel`, one at a time.
std::string driven_page(const std::string& channel, const std::string& script = "");

// The X windows of the display (through xdotool, xwininfo and xprop).
struct XWindow {
    unsigned long id = 0;
    int x = 0, y = 0;  // absolute position of the client area
    int width = 0, height = 0;
    bool viewable = false;
};
// Each takes the X display to ask ("" for this process's DISPLAY).
// Client windows whose title is exactly `title`.
std::vector<unsigned long> x_windows_titled(const std::string& title,
                                            const std::string& display = "");
std::optional<XWindow> x_window(unsigned long id, const std::string& display = "");
// The value part of `xprop -id ID NAME` ("" when the property is not set).
std::string x_property(unsigned long id, const std::string& name, const std::string& display = "");
std::string x_root_property(const std::string& name, const std::string& display = "");
// The first client window titled `title` for which `pred` holds, polled until `timeout`.
std::optional<XWindow> wait_x_window(const std::string& title,
                                     const std::function<bool(const XWindow&)>& pred,
                                     std::chrono::milliseconds timeout = 20s,
                                     const std::string& display = "");

// A second X server without a window manager, so windows keep exactly the size they ask
// for, also beyond the screen. `name()` is the value for DISPLAY.
class BareDisplay {
  public:
    BareDisplay();
    ~BareDisplay();
    BareDisplay(const BareDisplay&) = delete;
    BareDisplay& operator=(const BareDisplay&) = delete;
    const std::string& name() const { return name_; }

  private:
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
};
// Polls `pred` until it holds or `timeout` passes; answers the last result.
bool poll_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 20s);

// The real shell with `args` (after the program name) and `env` added to this process's
// environment; VELUN_SHARED_SIGNIN defaults to "0" unless `env` sets it.
std::unique_ptr<ChildProcess> start_shell(const std::vector<std::string>& args,
                                          std::map<std::string, std::string> env = {});

// What a failed run left behind: the shell's standard error, the pages it asked the double
// for (reports left out) and the errors its pages reported.
std::string describe_run(ChildProcess& shell, PanelSite& site);

// Saves a screenshot of the whole X display into the build folder; answers its path.
std::string screenshot(const std::string& name);

}  // namespace velun::test
