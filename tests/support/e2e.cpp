/*
 * Drives the real shell in end-to-end tests: a platform double serves the pages, and command-line
 * tools tell what the X server shows. Pages post results to /__report, where they gather in a
 * process-wide list that tests poll by name. For a driven page, PanelSite::run queues a script on
 * a channel; the page takes it from /__next, claims it at /__ack, runs it and reports under a name
 * made of channel and id. Reports outlive a PanelSite, so a test that reuses a name has to clear
 * them first. The script queue has its own mutex.
 */
#include "support/e2e.hpp"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include <velun/settings.hpp>

#include "framework/url.hpp"

namespace velun::test {

// Checks presence only: an empty value counts as set, and the certificate file is not opened.
bool e2e_available() {
    return std::getenv("VELUN_E2E_CERT") && std::getenv("DISPLAY");
}

std::string site_url(const std::string& host, const std::string& path) {
    return "https://" + host + path;
}

// LC_ALL and LC_MESSAGES outrank LANG, and an empty value counts as unset, so blanking them keeps
// the settings of the machine from overriding lang.
std::map<std::string, std::string> locale_env(const std::string& lang) {
    return {{"LANG", lang}, {"LC_ALL", ""}, {"LC_MESSAGES", ""}, {"LANGUAGE", ""}};
}

std::string panel_host() {
    auto u = fw::Url::parse(settings::PANEL_START_URL);
    return u ? std::string(u->host()) : std::string();
}

std::string panel_url(const std::string& path) {
    return site_url(panel_host(), path);
}

// Page helpers. A plain-text no-cors POST needs no preflight request, so report works from any
// origin. JSON.stringify drops undefined members, hence the change to null, and call turns a
// rejected invoke into ok: false, so a test can read both outcomes as data.
const char* const REPORT_JS = R"JS(
function report(name, value) {
  const body = JSON.stringify({name: name, value: value === undefined ? null : value});
  return fetch('https://care.velun.test/__report', {method: 'POST', mode: 'no-cors', body: body,
      headers: {'Content-Type': 'text/plain'}}).catch(() => {});
}
function call(cmd, args) {
  return window.__VELUN_FW__.core.invoke(cmd, args).then(
      (v) => ({ok: true, value: v === undefined ? null : v}),
      (e) => ({ok: false, error: String(e)}));
}
)JS";

// The script becomes the body of an async function, so it may use await, and an uncaught error
// arrives as a page-error report. It is pasted in as it stands and must not contain a closing
// script tag.
std::string test_page(const std::string& script) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>test</title></head>"
           "<body><p>test page</p><script>" +
           std::string(REPORT_JS) + "\n(async () => {\n" + script +
           "\n})().catch((e) => report('page-error', String(e)));\n</script></body></html>";
}

namespace {
std::mutex g_mu;
std::vector<json> g_reports;
}  // namespace

// Needs the three VELUN_E2E variables in the environment, as their values are used without a
// check.
PanelSite::PanelSite() {
    TestCa ca;
    ca.ca_bundle = std::getenv("VELUN_E2E_CA");
    ca.server_cert = std::getenv("VELUN_E2E_CERT");
    ca.server_key = std::getenv("VELUN_E2E_KEY");
    double_ = std::make_unique<PlatformDouble>(ca);
    double_->set_handler("/__report", [](const RecordedRequest& r) {
        // With exceptions off, a malformed body gives a discarded value, which is left out of the
        // list while the page still gets its reply.
        json j = json::parse(r.body, nullptr, false);
        if (!j.is_discarded()) {
            std::lock_guard lk(g_mu);
            g_reports.push_back(std::move(j));
        }
        Reply rep;
        rep.body = "{}";
        rep.headers.push_back({"Access-Control-Allow-Origin", "*"});
        return rep;
    });
    // Started after the handler is in place, and on 443 because the URLs from site_url name no
    // port.
    double_->start(443);
}

PanelSite::~PanelSite() {
    double_->stop();
}

void PanelSite::page(const std::string& path, const std::string& html) {
    Reply r;
    r.body = html;
    r.content_type = "text/html; charset=utf-8";
    double_->set_reply(path, r);
}

std::vector<json> PanelSite::reports(const std::string& name) const {
    std::lock_guard lk(g_mu);
    std::vector<json> out;
    for (const auto& j : g_reports)
        if (j.value("name", "") == name) out.push_back(j.contains("value") ? j["value"] : json());
    return out;
}

// Returns the oldest report of that name and leaves it in the list, so a second wait for the same
// name returns the same value at once. The list is read before the clock, so even a zero timeout
// looks once.
std::optional<json> PanelSite::wait_report(const std::string& name,
                                           std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto r = reports(name);
        if (!r.empty()) return r.front();
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(20ms);
    }
}

void PanelSite::clear_reports() {
    std::lock_guard lk(g_mu);
    g_reports.clear();
}

std::unique_ptr<ChildProcess> start_shell(const std::vector<std::string>& args,
                                          std::map<std::string, std::string> env) {
    // Adds the default only if the key is missing; a value given by the caller stays.
    env.try_emplace("VELUN_SHARED_SIGNIN", "0");
    std::vector<std::string> argv{VELUN_SHELL_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv, env);
}

std::string describe_run(ChildProcess& shell, PanelSite& site) {
    std::string s = "stderr:\n";
    for (auto& l : shell.err_lines()) s += l + "\n";
    for (auto& r : site.platform().requests())
        if (r.path != "/__next" && r.path != "/__report")
            s += "request " + r.method + " " + r.target + "\n";
    for (auto& e : site.reports("page-error")) s += "page-error " + e.dump() + "\n";
    return s;
}

std::string screenshot(const std::string& name) {
    std::filesystem::path dir = std::filesystem::path(VELUN_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    auto file = (dir / (name + ".png")).string();
    run_program({"import", "-window", "root", file});
    return file;
}

}  // namespace velun::test

// ---- pages driven by the test ---------------------------------------------------------------

namespace velun::test {

namespace {
std::mutex g_drive_mu;
std::condition_variable g_drive_cv;
std::map<std::string, std::deque<json>> g_drive_queue;
// Ids run across all channels and start at 1, so the 0 that atoi yields for a missing id matches
// no script.
int g_drive_next_id = 0;
struct Taken {
    std::string channel;
    json script;
    std::chrono::steady_clock::time_point at;
};
std::map<int, Taken> g_drive_taken;  // handed out, not yet acknowledged
// How long a script may stay unclaimed. One taken at 0 ms by a page that then navigates away goes
// back to its queue at the first /__next request after 1500 ms, whichever channel asks.
constexpr auto ACK_WITHIN = 1500ms;

// Polling loop of a driven page. A 204 is asked again at once, since the server has already held
// the request, while errors wait 100 ms. Each script is compiled as the body of an async function,
// so it has to return its value, as in "return document.title".
const char* const DRIVE_JS = R"JS(
(async (ch) => {
  const AsyncFn = Object.getPrototypeOf(async function() {}).constructor;
  const pause = (ms) => new Promise((res) => setTimeout(res, ms));
  for (;;) {
    let cmd = null;
    try {
      const r = await fetch('https://care.velun.test/__next?ch=' + ch, {cache: 'no-store'});
      if (r.status === 200) cmd = await r.json();
      else if (r.status !== 204) await pause(100);
    } catch (e) {
      await pause(100);
    }
    if (!cmd) continue;
    // Only the page that acknowledges a script runs it; one taken by a page that went away
    // meanwhile goes back to the queue.
    try {
      const a = await fetch('https://care.velun.test/__ack?id=' + cmd.id, {cache: 'no-store'});
      if (a.status !== 200) continue;
    } catch (e) {
      continue;
    }
    let out;
    try {
      const v = await new AsyncFn(cmd.js)();
      out = {ok: true, value: v === undefined ? null : v};
    } catch (e) {
      out = {ok: false, error: String(e)};
    }
    await report('__run:' + ch + ':' + cmd.id, out);
  }
})
)JS";

// For "/__next?ch=main&x=1" and key "ch" this gives "main". The key must start a part, so "xch="
// does not match, and nothing is percent-decoded. A missing key gives an empty string.
std::string query_value(const std::string& target, const std::string& key) {
    auto q = target.find('?');
    if (q == std::string::npos) return {};
    std::string rest = target.substr(q + 1);
    std::size_t pos = 0;
    while (pos <= rest.size()) {
        auto amp = rest.find('&', pos);
        std::string part =
            rest.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        if (part.rfind(key + "=", 0) == 0) return part.substr(key.size() + 1);
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return {};
}

}  // namespace

// The loop is started but not awaited, so script runs alongside it. The channel goes unescaped
// into a JavaScript string and a query, so keep it to plain letters, digits and dashes.
std::string driven_page(const std::string& channel, const std::string& script) {
    return test_page(std::string(DRIVE_JS) + "('" + channel + "');\n" + script);
}

std::optional<json> PanelSite::run(const std::string& channel, const std::string& js,
                                   std::chrono::milliseconds timeout) {
    double_->set_handler("/__next", [](const RecordedRequest& r) {
        std::string ch = query_value(r.target, "ch");
        Reply rep;
        rep.headers.push_back({"Access-Control-Allow-Origin", "*"});
        rep.headers.push_back({"Cache-Control", "no-store"});
        std::unique_lock lk(g_drive_mu);
        auto now = std::chrono::steady_clock::now();
        for (auto it = g_drive_taken.begin(); it != g_drive_taken.end();) {
            if (now - it->second.at > ACK_WITHIN) {
                // Put back at the front, so that it still runs before scripts queued after it.
                g_drive_queue[it->second.channel].push_front(it->second.script);
                it = g_drive_taken.erase(it);
            } else {
                ++it;
            }
        }
        // A short hold keeps the page's polling cheap and the double quick to stop.
        g_drive_cv.wait_for(lk, 400ms, [&] { return !g_drive_queue[ch].empty(); });
        auto& q = g_drive_queue[ch];
        if (q.empty()) {
            rep.status = 204;
            return rep;
        }
        rep.body = q.front().dump();
        // Noted as taken under the same lock that removes it from the queue, so the script is
        // never in neither place and the page's claim will find it.
        g_drive_taken[q.front()["id"].get<int>()] = {ch, q.front(),
                                                     std::chrono::steady_clock::now()};
        q.pop_front();
        return rep;
    });
    double_->set_handler("/__ack", [](const RecordedRequest& r) {
        Reply rep;
        rep.headers.push_back({"Access-Control-Allow-Origin", "*"});
        rep.headers.push_back({"Cache-Control", "no-store"});
        int id = std::atoi(query_value(r.target, "id").c_str());
        std::lock_guard lk(g_drive_mu);
        // Erasing succeeds once per hand-out. A 409 tells the page to drop a script that was given
        // back or timed out, which keeps it from running twice.
        rep.status = g_drive_taken.erase(id) ? 200 : 409;
        return rep;
    });
    int id = 0;
    {
        std::lock_guard lk(g_drive_mu);
        id = ++g_drive_next_id;
        g_drive_queue[channel].push_back(json{{"id", id}, {"js", js}});
    }
    // Requests of several channels may wait on this one condition, so waking a single one could
    // miss the right page.
    g_drive_cv.notify_all();
    auto name = "__run:" + channel + ":" + std::to_string(id);
    auto answer = wait_report(name, timeout);
    if (!answer) {
        // A script nobody took must not run later in another page of the channel.
        std::lock_guard lk(g_drive_mu);
        // The script may be waiting for its claim or still be queued, so both places are searched.
        // One already claimed cannot be recalled, but its late report carries an id that no other
        // run uses.
        g_drive_taken.erase(id);
        auto& q = g_drive_queue[channel];
        for (auto it = q.begin(); it != q.end(); ++it)
            if ((*it)["id"] == id) {
                q.erase(it);
                break;
            }
    }
    return answer;
}

// ---- X windows --------------------------------------------------------------------------------

namespace {
std::string fs_tmp_file(const std::string& stem) {
    std::string tmpl = (std::filesystem::temp_directory_path() / (stem + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd >= 0) ::close(fd);
    return tmpl;
}

std::map<std::string, std::string> display_env(const std::string& display) {
    if (display.empty()) return {};
    return {{"DISPLAY", display}};
}
}  // namespace

// xdotool takes a regular expression, so special characters are escaped and the ends anchored:
// "a.b" becomes "^a\.b$" and does not match "axb". No match gives an empty list.
std::vector<unsigned long> x_windows_titled(const std::string& title, const std::string& display) {
    std::string pattern = "^";
    for (char c : title) {
        if (std::strchr(".[]()*+?{}|^$\\", c)) pattern += '\\';
        pattern += c;
    }
    pattern += "$";
    auto r = run_program({"xdotool", "search", "--name", pattern}, display_env(display));
    std::vector<unsigned long> out;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(std::stoul(line));
    return out;
}

// A window can vanish between the search and this query; a failing xwininfo then gives nullopt.
std::optional<XWindow> x_window(unsigned long id, const std::string& display) {
    auto r = run_program({"xwininfo", "-id", std::to_string(id)}, display_env(display));
    if (r.status != 0) return std::nullopt;
    XWindow w;
    w.id = id;
    std::istringstream in(r.out);
    auto number = [](const std::string& line) {
        return std::atoi(line.substr(line.find(':') + 1).c_str());
    };
    for (std::string line; std::getline(in, line);) {
        auto t = line.substr(
            line.find_first_not_of(' ') == std::string::npos ? 0 : line.find_first_not_of(' '));
        if (t.rfind("Absolute upper-left X:", 0) == 0)
            w.x = number(t);
        else if (t.rfind("Absolute upper-left Y:", 0) == 0)
            w.y = number(t);
        else if (t.rfind("Width:", 0) == 0)
            w.width = number(t);
        else if (t.rfind("Height:", 0) == 0)
            w.height = number(t);
        else if (t.rfind("Map State:", 0) == 0)
            w.viewable = t.find("IsViewable") != std::string::npos;
    }
    return w;
}

namespace {
// Looks at the first line only and tries " = " before ": ". A text property keeps its quotes, as
// in "test" with both marks, and a window property comes back as "window id # 0x..".
std::string xprop_value(const std::vector<std::string>& argv, const std::string& display) {
    auto r = run_program(argv, display_env(display));
    std::string line = r.out.substr(0, r.out.find('\n'));
    // "NAME(TYPE) = value", "NAME(TYPE): window id # 0x..", or "NAME:  not found."
    if (line.find("not found") != std::string::npos ||
        line.find("no such atom") != std::string::npos)
        return {};
    auto eq = line.find(" = ");
    if (eq != std::string::npos) return line.substr(eq + 3);
    auto colon = line.find(": ");
    return colon == std::string::npos ? std::string() : line.substr(colon + 2);
}
}  // namespace

std::string x_property(unsigned long id, const std::string& name, const std::string& display) {
    return xprop_value({"xprop", "-id", std::to_string(id), name}, display);
}

std::string x_root_property(const std::string& name, const std::string& display) {
    return xprop_value({"xprop", "-root", name}, display);
}

// The condition is tested before the clock, so it runs at least once, and a last time after the
// deadline if the pause ran past it.
bool poll_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(50ms);
    }
}

std::optional<XWindow> wait_x_window(const std::string& title,
                                     const std::function<bool(const XWindow&)>& pred,
                                     std::chrono::milliseconds timeout,
                                     const std::string& display) {
    std::optional<XWindow> hit;
    poll_until(
        [&] {
            // The comma expression stores the window in hit and then returns true. Windows that
            // are gone by now, or that pred turns down, are passed over until the next round.
            for (auto id : x_windows_titled(title, display))
                if (auto w = x_window(id, display); w && pred(*w)) return hit = w, true;
            return false;
        },
        timeout);
    return hit;
}

BareDisplay::BareDisplay() {
    // The shell opens this file as descriptor 3, its path arriving as $0, and exec then replaces
    // the shell, so that server_ holds Xvfb itself and not a parent of it.
    std::string file = (fs_tmp_file("velun-display"));
    // -displayfd picks a free display number and writes it once the server is ready.
    server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        "sh", "-c", "exec Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>\"$0\"", file});
    // The file stays empty until the server is ready, so reading a word from it fails until then.
    // A written 5 gives the name ":5".
    poll_until([&] {
        std::ifstream in(file);
        std::string n;
        if (in >> n) name_ = ":" + n;
        return !name_.empty();
    });
    std::filesystem::remove(file);
    if (name_.empty()) throw std::runtime_error("Xvfb did not start");
}

BareDisplay::~BareDisplay() {
    server_.reset();
}

}  // namespace velun::test
