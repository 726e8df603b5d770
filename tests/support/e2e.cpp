#include "support/e2e.hpp"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <velun/settings.hpp>

#include "framework/url.hpp"

namespace velun::test {

bool e2e_available() {
    return std::getenv("VELUN_E2E_CERT") && std::getenv("DISPLAY");
}

std::string site_url(const std::string& host, const std::string& path) {
    return "https://" + host + path;
}

std::string panel_host() {
    auto u = fw::Url::parse(settings::PANEL_START_URL);
    return u ? std::string(u->host()) : std::string();
}

std::string panel_url(const std::string& path) { return site_url(panel_host(), path); }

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

PanelSite::PanelSite() {
    TestCa ca;
    ca.ca_bundle = std::getenv("VELUN_E2E_CA");
    ca.server_cert = std::getenv("VELUN_E2E_CERT");
    ca.server_key = std::getenv("VELUN_E2E_KEY");
    double_ = std::make_unique<PlatformDouble>(ca);
    double_->set_handler("/__report", [](const RecordedRequest& r) {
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
    double_->start(443);
}

PanelSite::~PanelSite() { double_->stop(); }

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
    env.try_emplace("VELUN_SHARED_SIGNIN", "0");
    std::vector<std::string> argv{VELUN_SHELL_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv, env);
}

std::string screenshot(const std::string& name) {
    std::filesystem::path dir = std::filesystem::path(VELUN_BINARY_DIR) / "screenshots";
    std::filesystem::create_directories(dir);
    auto file = (dir / (name + ".png")).string();
    run_program({"import", "-window", "root", file});
    return file;
}

}  // namespace velun::test
