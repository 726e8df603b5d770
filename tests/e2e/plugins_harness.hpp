// A page in window "main" under the shell's real application context (its real grant),
// plus one reporting command through which the page hands results to the test.
#pragma once
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "framework/app.hpp"
#include "main/app_context.hpp"
#include "support/gtk_app.hpp"

namespace plugins_test {

using fw::json;

// Runs `calls` ([[name, command, args], ...]) one after the other and reports
// {name: {ok} | {err}} as the first report; `extra` may add more script after that.
inline std::string runner_page(const json& calls, const std::string& extra = "") {
    return R"(<!doctype html><html><body><p>plugins test</p><script>
const fw = window.__VELUN_FW__;
async function attempt(cmd, args) {
  try { return {ok: await fw.core.invoke(cmd, args)}; } catch (e) { return {err: e}; }
}
const report = (r) => fw.core.invoke('test_report', r);
const sleep = (ms) => new Promise((res) => setTimeout(res, ms));
(async () => {
  try {
  const r = {};
  for (const [name, cmd, args] of )" +
           calls.dump() + R"() r[name] = await attempt(cmd, args);
  await report(r);
)" + extra +
           R"(
  } catch (e) { await report({scriptError: String(e && e.message || e)}); }
})();
</script></body></html>)";
}

class Harness {
  public:
    // Builds the app with `page` as the app-local "index.html" of window "main" and runs
    // `body` on a worker thread once the loop is up; `body` ends the run with app.exit.
    int run(const std::string& page, std::function<void(fw::App, fw::Window)> body) {
        auto ctx =
            velun::generate_app_context(velun::gtktest::make_assets({{"/index.html", page}}));
        ctx.access.allowed["test_report"] = {velun::gtktest::app_local_grant({"main"})};
        fw::Builder b;
        b.invoke_handler([this](fw::Invoke&& call) {
            if (call.message.command != "test_report") return false;
            const json* args = std::get_if<json>(&call.message.payload);
            {
                std::lock_guard lock(mu_);
                reports_.push_back(args ? *args : json());
            }
            call.resolver.resolve(nullptr);
            return true;
        });
        std::thread worker;
        b.setup([&](fw::App& app) -> fw::Status {
            auto w = fw::WindowBuilder(app, "main", fw::WebviewUrl::from_app("index.html"))
                         .title("Plugins test")
                         .inner_size(800, 600)
                         .build();
            if (!w) return fw::fail(w.error());
            worker = std::thread([body, app, w = *w] { body(app, w); });
            return {};
        });
        auto app = b.build(std::move(ctx));
        if (!app) {
            ADD_FAILURE() << app.error();
            return -1;
        }
        int status = velun::gtktest::run_with_timeout(*app, std::chrono::seconds(120));
        if (worker.joinable()) worker.join();
        return status;
    }

    // The next report of the page; null when none came within `limit`. Worker thread only.
    json next_report(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        json out;
        velun::gtktest::wait_until(
            [&] {
                std::lock_guard lock(mu_);
                if (reports_.empty()) return false;
                out = reports_.front();
                reports_.pop_front();
                return true;
            },
            limit);
        return out;
    }

  private:
    std::mutex mu_;
    std::deque<json> reports_;
};

struct Case {
    const char* name;
    const char* cmd;
    json args;
    json expected;  // {"ok": value} or {"err": text}; null: checked by the test itself
};

inline json calls_of(const std::vector<Case>& cases) {
    json calls = json::array();
    for (auto& c : cases) calls.push_back({c.name, c.cmd, c.args});
    return calls;
}

inline void expect_cases(const std::vector<Case>& cases, const json& report) {
    for (auto& c : cases) {
        if (!c.expected.is_null()) {
            EXPECT_EQ(report.value(c.name, json()), c.expected) << c.name << " (" << c.cmd << ")";
        }
    }
}

inline json ok(json v) {
    return {{"ok", std::move(v)}};
}
inline json err(std::string e) {
    return {{"err", std::move(e)}};
}

}  // namespace plugins_test
