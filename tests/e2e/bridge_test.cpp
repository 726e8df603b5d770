// The desktop-bridge script in the real main window: the speech protocol answered through
// the shell's speech commands (with a recording stand-in for the speech tool), and the
// launcher scope guard.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <velun/settings.hpp>

#include "support/e2e.hpp"
#include "support/files.hpp"

using namespace velun::test;
namespace fs = std::filesystem;

namespace {

// A throwaway folder for this file's tests.
struct Scratch : TempDir {
    Scratch() : TempDir(fs::temp_directory_path() / "velun-e2ebridge.XXXXXX") {}
};

void write_program(const fs::path& path, const std::string& text) {
    write_file(path, text, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// Each run of the stand-in: one line, every argument in brackets.
std::vector<std::string> spoken(const fs::path& log) {
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::sort(lines.begin(), lines.end());
    return lines;
}

const char* const COLLECT_MESSAGES =
    "window.__msgs = []; window.addEventListener('message', (e) => { "
    "if (e.data && typeof e.data.type === 'string') window.__msgs.push(e.data.type); }); return 1;";

json messages(PanelSite& site) {
    auto r = site.run("main", "return window.__msgs;");
    return r ? r->value("value", json()) : json();
}

std::string post(const json& msg) {
    return "window.parent.postMessage(" + msg.dump() + ", '*'); return 1;";
}

}  // namespace

// With the speech tool on the search path: a ping is answered, speak and stop reach the tool
// with its argument vector; a sub-frame of another site is not listened to.
TEST(Bridge, SpeechThroughTheShell) {
    if (!e2e_available()) GTEST_SKIP() << "needs scripts/with-e2e-env as root";
    Scratch tmp;
    const fs::path bin = tmp.path() / "bin", log = tmp.path() / "spd-say.log";
    fs::create_directories(bin);
    write_program(
        bin / "spd-say",
        "#!/bin/sh\n{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; printf '\\n'; } >> '" +
            log.string() + "'\n");
    PanelSite site;
    site.page("/app/care-board", driven_page("main"));
    site.page("/frame", test_page(R"JS(
      parent.postMessage({type: 'velun.tts.speak', text: 'foreign'}, '*');
      report('frame-posted', location.origin);
    )JS"));
    auto shell = start_shell({}, {{"PATH", bin.string() + ":" + std::getenv("PATH")}});
    ASSERT_TRUE(site.run("main", COLLECT_MESSAGES)) << describe_run(*shell, site);

    // A stop before any probe said yes calls nothing (the log below has no extra cancel).
    ASSERT_TRUE(site.run("main", post({{"type", "velun.tts.stop"}})));
    ASSERT_TRUE(site.run("main", post({{"type", "velun.tts.ping"}})));
    EXPECT_TRUE(poll_until([&] {
        auto m = messages(site);
        return std::find(m.begin(), m.end(), "velun.tts.pong") != m.end();
    })) << messages(site);

    // A frame of another site posts a speak to its parent, the main page.
    ASSERT_TRUE(
        site.run("main",
                 "const f = document.createElement('iframe'); f.src = 'https://other.test/frame'; "
                 "document.body.appendChild(f); return 1;"));
    ASSERT_TRUE(site.wait_report("frame-posted"));
    // A sandboxed frame, whose origin is "null", does the same.
    ASSERT_TRUE(site.run("main", R"JS(
      const f = document.createElement('iframe');
      f.sandbox = 'allow-scripts';
      f.srcdoc = "<script>parent.postMessage({type: 'velun.tts.speak', text: 'sandboxed'}, '*');</" + "script>";
      const loaded = new Promise((res) => { f.onload = res; });
      document.body.appendChild(f);
      await loaded;
      return 1;
    )JS"));

    struct Speak {
        json msg;
        std::string line;  // what reaches the tool, after its "-C"
    };
    const std::vector<Speak> cases = {
        {{{"type", "velun.tts.speak"}, {"text", "  سلام دنیا \n"}, {"lang", "fa-IR"}},
         "[-r][0][-l][fa][--][سلام دنیا]"},
        {{{"type", "velun.tts.speak"}, {"text", "-n flag"}, {"lang", "en_US"}, {"rate", 2}},
         "[-r][100][-l][en][--][-n flag]"},
        {{{"type", "velun.tts.speak"}, {"text", "rate"}, {"rate", 2.5}},
         "[-r][0][-l][fa][--][rate]"},
        {{{"type", "velun.tts.speak"}, {"text", "half"}, {"lang", "de"}, {"rate", 0.5}},
         "[-r][-50][-l][de][--][half]"},
    };
    std::vector<std::string> expected;
    for (auto& c : cases) {
        ASSERT_TRUE(site.run("main", post(c.msg)));
        expected.push_back("[-C]");
        expected.push_back(c.line);
    }
    // Nothing to say: no call at all.
    ASSERT_TRUE(site.run("main", post({{"type", "velun.tts.speak"}, {"text", " \n\t "}})));
    ASSERT_TRUE(site.run("main", post({{"type", "velun.tts.speak"}, {"text", 42}})));
    ASSERT_TRUE(site.run("main", post({{"type", "velun.tts.stop"}})));
    expected.push_back("[-C]");
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(poll_until([&] { return spoken(log).size() >= expected.size(); }));
    EXPECT_EQ(spoken(log), expected);
    // The frames' messages did reach the page: the bridge chose to ignore them.
    auto m = messages(site);
    EXPECT_EQ(std::count(m.begin(), m.end(), "velun.tts.speak"), long(cases.size() + 4)) << m;
}

// Without the speech tool no pong ever comes; the scope guard sends the window back from the
// launcher's root page (three times in a row at most), and leaves the hand-off page alone.
TEST(Bridge, NoSpeechToolAndScopeGuard) {
    if (!e2e_available()) GTEST_SKIP() << "needs scripts/with-e2e-env as root";
    Scratch tmp;
    const fs::path bin = tmp.path() / "bin";
    fs::create_directories(bin);
    const char* which = "/usr/bin/which";
    fs::create_symlink(which, bin / "which");
    PanelSite site;
    site.page("/app/care-board", driven_page("main"));
    site.page("/", driven_page("root"));
    auto shell = start_shell({}, {{"PATH", bin.string()}});
    ASSERT_TRUE(site.run("main", COLLECT_MESSAGES)) << describe_run(*shell, site);

    // The bridge's probe goes first; the page's own call after it sees the same answer, and a
    // pong would have been posted by then.
    ASSERT_TRUE(site.run("main", post({{"type", "velun.tts.ping"}})));
    auto probe = site.run("main",
                          "const a = await call('tts_available', {}); "
                          "const s = await call('tts_speak', {text: 'x'}); "
                          "const t = await call('tts_stop', {}); "
                          "await new Promise((res) => setTimeout(res, 500)); "
                          "return [a, s, t, window.__msgs];");
    ASSERT_TRUE(probe);
    EXPECT_EQ((*probe)["value"],
              json::parse(R"([{"ok":true,"value":false},{"ok":false,"error":"no tts backend"},)"
                          R"({"ok":true,"value":null},["velun.tts.ping"]])"));

    // The launcher's root page of the panel origin: back to the start URL.
    const std::string start(velun::settings::PANEL_START_URL);
    const std::string start_target = start.substr(start.find("/app/"));
    auto start_loads = [&] {
        std::size_t n = 0;
        for (auto& q : site.platform().requests("/app/care-board")) n += q.target == start_target;
        return n;
    };
    ASSERT_EQ(start_loads(), 1u);
    (void)site.run(
        "main", "setTimeout(() => { location.href = 'https://care.velun.test/'; }, 50); return 1;",
        3s);
    EXPECT_TRUE(poll_until([&] { return start_loads() == 2; })) << describe_run(*shell, site);
    EXPECT_EQ(site.platform().requests("/").size(), 1u);
    auto back = site.run(
        "main",
        "return [location.href, JSON.parse(sessionStorage.getItem('velun.scope.bounce')).n];");
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["value"], json::array({start, 1}));

    // The hand-off page of the start-up sign-in stays where it is.
    const std::string handoff = "https://care.velun.test/?ticket=abc&next=%2Fapp%2Fcare-board";
    (void)site.run("main",
                   "setTimeout(() => { location.href = '" + handoff + "'; }, 50); return 1;", 3s);
    auto stayed = site.run("root", "return location.href;");
    ASSERT_TRUE(stayed) << describe_run(*shell, site);
    EXPECT_EQ((*stayed)["value"], handoff);
    auto still =
        site.run("root", "await new Promise((res) => setTimeout(res, 500)); return location.href;");
    ASSERT_TRUE(still);
    EXPECT_EQ((*still)["value"], handoff);
    EXPECT_EQ(start_loads(), 2u);

    // Two more landings on the root page are sent back; the fourth within the bounce window
    // is left alone, and the record keeps its count.
    const std::string to_root =
        "setTimeout(() => { location.href = 'https://care.velun.test/'; }, 50); return 1;";
    (void)site.run("root", to_root, 3s);
    EXPECT_TRUE(poll_until([&] { return start_loads() == 3; })) << describe_run(*shell, site);
    (void)site.run("main", to_root, 3s);
    EXPECT_TRUE(poll_until([&] { return start_loads() == 4; })) << describe_run(*shell, site);
    (void)site.run("main", to_root, 3s);
    auto left = site.run(
        "root",
        "return [location.href, JSON.parse(sessionStorage.getItem('velun.scope.bounce')).n];");
    ASSERT_TRUE(left) << describe_run(*shell, site);
    EXPECT_EQ((*left)["value"], json::array({"https://care.velun.test/", 3}));
    EXPECT_EQ(start_loads(), 4u);
}
