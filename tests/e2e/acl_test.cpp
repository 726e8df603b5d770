// The access grant in real windows of the real shell: which window labels and page origins
// reach commands at all, and what a granted page gets back from the framework's and the
// shell's commands.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cctype>
#include <cstdlib>
#include <thread>

#include <velun/settings.hpp>

#include "framework/url.hpp"
#include "support/e2e.hpp"

using namespace velun::test;

namespace {

// Collects the shell's stderr lines and the requests that reached the panel site, for failure
// messages. Requests to the servers of ExtraPorts are not among them.
std::string diagnostics(const ChildProcess& shell, PanelSite& site) {
    std::string s;
    for (auto& l : shell.err_lines()) s += "stderr: " + l + "\n";
    for (auto& r : site.platform().requests()) s += "request " + r.method + " " + r.target + "\n";
    return s;
}

// Reports what the page at this address gets from one shell and one framework command.
const char* const PROBE_JS = R"JS(
  const name = new URLSearchParams(location.search).get('case');
  report('acl:' + name, {href: location.href, origin: self.origin,
                         tts: await call('tts_available', {}),
                         app: await call('plugin:app|name', {})});
)JS";

// Sends its window on to ?to=, so that a window opened on the panel host ends elsewhere.
const char* const HOP_HTML =
    "<!doctype html><html><body><script>"
    "location.replace(new URLSearchParams(location.search).get('to'));"
    "</script></body></html>";

// Percent-encodes everything but unreserved characters, so a whole address fits into one query
// value: "?case=Main#frag" becomes "%3Fcase%3DMain%23frag". Left bare, the "#" would end the hop
// page's query and the fragment would be lost from ?to=.
std::string encode(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned: a negative char is invalid input for isalnum and would index
    // before the start of the hex table.
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            // High half first: ":" is 0x3A, so the digits are hex[3] and hex[10], giving "%3A".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

json admitted_reply(const json& value) {
    return {{"ok", true}, {"value", value}};
}
// The command name is echoed exactly as sent. For "tts_available " the expected text therefore has
// two blanks before "not".
json refused_reply(const std::string& cmd) {
    return {{"ok", false}, {"error", "Command " + cmd + " not allowed by ACL"}};
}

// The same probe page over plain http on port 80 and over https on port 8443.
class ExtraPorts {
  public:
    ExtraPorts() {
        http_.Get("/acl/probe", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(test_page(PROBE_JS), "text/html; charset=utf-8");
        });
        // Binding here, before the thread exists, lets a taken port be thrown from the
        // constructor. Only the accept loop runs in the background.
        if (!http_.bind_to_port("127.0.0.1", 80)) throw std::runtime_error("cannot bind port 80");
        http_thread_ = std::thread([this] { http_.listen_after_bind(); });
        TestCa ca;
        ca.ca_bundle = std::getenv("VELUN_E2E_CA");
        ca.server_cert = std::getenv("VELUN_E2E_CERT");
        ca.server_key = std::getenv("VELUN_E2E_KEY");
        https_ = std::make_unique<PlatformDouble>(ca);
        Reply r;
        r.body = test_page(PROBE_JS);
        r.content_type = "text/html; charset=utf-8";
        https_->set_reply("/acl/probe", r);
        https_->start(8443);
    }
    ~ExtraPorts() {
        https_->stop();
        // Stopping makes listen_after_bind return, so the join can finish. The join itself is
        // required: destroying a thread that is still joinable terminates the program.
        http_.stop();
        http_thread_.join();
    }

  private:
    httplib::Server http_;
    std::thread http_thread_;
    std::unique_ptr<PlatformDouble> https_;
};

}  // namespace

// Every window is opened on the panel host and then sends itself on, so the label is fixed at
// opening while the origin is that of the final page. Each probe reports under its own name, and
// the test compares the replies with the table.
TEST(Acl, WindowLabelAndPageOriginDecideWhetherAnyCommandIsReached) {
    if (!e2e_available()) GTEST_SKIP() << "needs scripts/with-e2e-env as root";
    struct Case {
        std::string label;  // "" opens with the default label "velun-game"
        std::string page;   // where the window ends up, before ?case=
        bool admitted;
    };
    const std::string panel = panel_url("/acl/probe");
    // The first rows hold the page fixed and vary the label. They expect a case-sensitive match
    // from the first character: "velun-battle-" passes with nothing after the hyphen, while
    // "velun-battle" and "xmain" fail. The later rows keep an admitted "private-" label and vary
    // the origin: https subdomains at any depth pass on the default port, but plain http, port
    // 8443, the bare domain and another site do not.
    const std::vector<Case> cases = {
        {"velun-battle-x", panel, true},
        {"velun-battle-", panel, true},
        {"private-", panel, true},
        {"", panel, false},
        {"velun-battle", panel, false},
        {"Velun-battle-x", panel, false},
        {"Main", panel, false},
        {"xmain", panel, false},
        {"private-peer", "https://play.velun.test/acl/probe", true},
        {"private-deep", "https://a.b.velun.test/acl/probe", true},
        {"private-www", "https://www.velun.test/acl/probe", true},
        {"private-p443", "https://care.velun.test:443/acl/probe", true},
        {"private-http", "http://care.velun.test/acl/probe", false},
        {"private-p8443", "https://care.velun.test:8443/acl/probe", false},
        {"private-bare", "https://velun.test/acl/probe", false},
        {"private-other", "https://other.test/acl/probe", false},
        // Sandboxed by its own response header: an opaque origin on a granted host.
        {"private-csp", panel_url("/acl/sandboxed-probe"), false},
    };
    json opens = json::array();
    for (const auto& c : cases) {
        // The name is both the ?case= value and the key of the reports, so it must be unique in
        // the table. The same fallback is repeated where the reports are read.
        std::string name = c.label.empty() ? "velun-game" : c.label;
        std::string to = c.page + "?case=" + name + "#frag";
        json o = {{"name", name}, {"url", panel_url("/acl/hop?to=" + encode(to))}};
        // For the empty label the key is left out altogether, and the page then omits it from the
        // arguments too. That exercises the command's default label instead of sending an empty
        // string.
        if (!c.label.empty()) o["label"] = c.label;
        opens.push_back(o);
    }
    PanelSite site;
    ExtraPorts extra;
    site.page("/acl/probe", test_page(PROBE_JS));
    site.page("/acl/hop", HOP_HTML);
    Reply sandboxed{200, test_page(PROBE_JS), "text/html; charset=utf-8"};
    // Scripts stay allowed so that the probe can still run and report; it is the absence of
    // allow-same-origin that makes the origin opaque.
    sandboxed.headers.push_back({"Content-Security-Policy", "sandbox allow-scripts"});
    site.platform().set_reply("/acl/sandboxed-probe", sandboxed);
    // Window "main" probes itself, then opens one small window per case.
    site.page("/app/care-board", test_page(std::string(R"JS(
      report('acl:main', {href: location.href, tts: await call('tts_available', {}),
                          app: await call('plugin:app|name', {})});
      for (const o of )JS") + opens.dump() +
                                           R"JS() {
        const args = {url: o.url, width: 480, height: 360};
        if (o.label !== undefined) args.label = o.label;
        report('opened:' + o.name, await call('velun_open_window', args));
      }
    )JS"));
    // The pages are registered before the shell starts, because the main window asks for its page
    // right away. Being declared last, the shell handle is also destroyed before the servers.
    auto shell = start_shell({});

    // An ASSERT inside this lambda leaves only the lambda, so a probe that never reports fails its
    // own case and the remaining ones are still checked.
    auto expect_probe = [&](const std::string& name, const std::string& href, bool admitted) {
        SCOPED_TRACE(name);
        auto r = site.wait_report("acl:" + name, 60s);
        ASSERT_TRUE(r) << diagnostics(*shell, site);
        // Comparing the full address, fragment included, shows that the replies come from the
        // intended final page and not from the hop page.
        EXPECT_EQ((*r)["href"], href);
        if (admitted) {
            // Only "ok" is compared, because the value depends on whether the machine has a speech
            // tool. An answer of false is still an admitted call.
            EXPECT_EQ((*r)["tts"]["ok"], true) << r->dump();
            EXPECT_EQ((*r)["app"], admitted_reply("Velun-care-board"));
        } else {
            EXPECT_EQ((*r)["tts"], refused_reply("tts_available"));
            EXPECT_EQ((*r)["app"], refused_reply("plugin:app|name"));
        }
    };
    expect_probe("main", std::string(velun::settings::PANEL_START_URL), true);
    for (const auto& c : cases) {
        std::string name = c.label.empty() ? "velun-game" : c.label;
        auto opened = site.wait_report("opened:" + name, 60s);
        ASSERT_TRUE(opened) << name << "\n" << diagnostics(*shell, site);
        // Opening succeeds for the refused rows as well: the call comes from "main", which is
        // admitted, and the new window is judged separately by its own calls.
        EXPECT_EQ(*opened, admitted_reply(nullptr)) << name;
        auto href = fw::Url::parse(c.page + "?case=" + name + "#frag");
        ASSERT_TRUE(href);
        expect_probe(name, href->href(), c.admitted);
    }
    screenshot("acl_windows");
}

// One page on an admitted origin makes all the calls, so the differences between replies come from
// the command name and its arguments, not from the window or origin.
TEST(Acl, GrantedPageGetsTheFrameworkAndShellAnswers) {
    if (!e2e_available()) GTEST_SKIP() << "needs scripts/with-e2e-env as root";
    // Shared by two cases. One of them also sends the unusable rate "fast", so the missing text
    // has to be reported ahead of the bad rate.
    const std::string speak_missing =
        "invalid args `text` for command `tts_speak`: command tts_speak missing required key "
        "text";
    // When error_prefix is set, reply stays null and is not compared.
    struct Case {
        std::string name;
        std::string cmd;
        json args;  // {"bytes": [...]} is sent as a Uint8Array
        json reply;
        std::string error_prefix;  // when set, only the error's beginning is fixed
    };
    auto error = [](const std::string& e) { return json{{"ok", false}, {"error", e}}; };
    // The rows separate three kinds of failure: a command the ACL refuses, a command or plugin
    // that is not found, and an admitted command whose arguments do not fit. Names count exactly,
    // so other case or a trailing blank is refused. A bytes payload fails where a named key is
    // needed, yet "tts_stop" accepts it.
    const std::vector<Case> cases = {
        {"set size",
         "plugin:window|set_size",
         {{"width", 500}, {"height", 400}},
         refused_reply("plugin:window|set_size"),
         ""},
        {"default icon", "plugin:app|default_window_icon", json::object(),
         refused_reply("plugin:app|default_window_icon"), ""},
        {"app name", "plugin:app|name", json::object(), admitted_reply("Velun-care-board"), ""},
        {"tray", "plugin:tray|new", json::object(), error("plugin tray not found"), ""},
        {"devtools", "ketra_devtools", json::object(), error("Command ketra_devtools not found"),
         ""},
        {"private window", "ketra_private_window", json::object(),
         error("Command ketra_private_window not found"), ""},
        {"set options", "ketra_set_options", json::object(),
         error("Command ketra_set_options not found"), ""},
        {"upper case", "TTS_AVAILABLE", json::object(), refused_reply("TTS_AVAILABLE"), ""},
        {"trailing blank", "tts_available ", json::object(), refused_reply("tts_available "), ""},
        {"unknown", "velun_nothing", json::object(), refused_reply("velun_nothing"), ""},
        {"speak no text", "tts_speak", json::object(), error(speak_missing), ""},
        {"speak no text, lang and rate",
         "tts_speak",
         {{"lang", "fa"}, {"rate", "fast"}},
         error(speak_missing),
         ""},
        {"speak rate text",
         "tts_speak",
         {{"text", "x"}, {"rate", "fast"}},
         nullptr,
         "invalid args `rate` for command `tts_speak`: "},
        // A page cannot send 5.0 as such: JSON.stringify writes it as 5.
        {"update fraction",
         "velun_update_begin",
         {{"filename", "setup.exe"}, {"total", 5.5}},
         nullptr,
         "invalid args `total` for command `velun_update_begin`: "},
        {"update negative",
         "velun_update_begin",
         {{"filename", "setup.exe"}, {"total", -1}},
         nullptr,
         "invalid args `total` for command `velun_update_begin`: "},
        {"speak bytes",
         "tts_speak",
         {{"bytes", {104, 105}}},
         error("invalid args `text` for command `tts_speak`: command tts_speak expected a value "
               "for key text but the IPC call used a bytes payload"),
         ""},
        {"open bytes",
         "velun_open_window",
         {{"bytes", {1}}},
         error("invalid args `url` for command `velun_open_window`: command velun_open_window "
               "expected a value for key url but the IPC call used a bytes payload"),
         ""},
        {"stop bytes", "tts_stop", {{"bytes", {1, 2}}}, admitted_reply(nullptr), ""},
    };
    json calls = json::array();
    // Each entry becomes a three-item array, which the page's loop takes apart as name, cmd and
    // args.
    for (const auto& c : cases) calls.push_back({c.name, c.cmd, c.args});
    PanelSite site;
    // JSON is valid as a JavaScript expression, so the dumped table goes straight into the loop.
    // The calls are awaited one by one and sent back in a single report keyed by name; a repeated
    // name would overwrite the earlier answer.
    site.page("/app/care-board", test_page(std::string(R"JS(
      const out = {};
      for (const [name, cmd, args] of )JS") +
                                           calls.dump() + R"JS() {
        out[name] = await call(cmd, args.bytes ? new Uint8Array(args.bytes) : args);
      }
      report('cases', out);
      report('inner size', {reply: await call('plugin:window|inner_size', {}),
                            page: {width: Math.round(innerWidth * devicePixelRatio),
                                   height: Math.round(innerHeight * devicePixelRatio)}});
      // Two task commands in flight at once.
      report('together', await Promise.all([call('velun_window_ctl', {op: 'front'}),
                                            call('velun_window_ctl', {op: 'framed'})]));
    )JS"));
    auto shell = start_shell({});

    auto got = site.wait_report("cases", 60s);
    ASSERT_TRUE(got) << diagnostics(*shell, site);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const json& r = (*got)[c.name];
        if (c.error_prefix.empty()) {
            EXPECT_EQ(r, c.reply);
        } else {
            EXPECT_EQ(r["ok"], false) << r.dump();
            // Searching backwards from position 0 can match only at the beginning, so 0 means
            // "starts with". A reply without an error text yields "" and fails.
            EXPECT_EQ(r.value("error", "").rfind(c.error_prefix, 0), 0u) << r.dump();
        }
    }
    auto inner = site.wait_report("inner size");
    ASSERT_TRUE(inner);
    // The web view fills the window: its page sees the window's inner size, in physical
    // pixels here as well.
    EXPECT_EQ((*inner)["reply"], admitted_reply((*inner)["page"])) << inner->dump();
    // Two zero sizes would also pass the equality above; this lower bound rules them out, and a
    // missing width counts as 0.
    EXPECT_GT((*inner)["page"].value("width", 0), 480) << inner->dump();
    auto together = site.wait_report("together");
    ASSERT_TRUE(together);
    // Promise.all keeps the order of its calls and waits for both, so a command that never answers
    // would already show as a missing report.
    EXPECT_EQ(*together, json::array({admitted_reply(nullptr), admitted_reply(nullptr)}));
}

// A frame is admitted or refused as its own page would be in the window that holds it: a
// peer panel page framed by the platform's page gets the commands, a page of another origin,
// about:blank and srcdoc get none of the window's rights.
TEST(Acl, FramesOfTheMainWindowAreJudgedByTheirOwnPage) {
    if (!e2e_available()) GTEST_SKIP() << "needs scripts/with-e2e-env as root";
    // Expects the surrounding page to have declared name. PROBE_JS cannot serve here, as it reads
    // the name from the query and about:srcdoc has none.
    const std::string probe_here = R"JS(
      report('acl:' + name, {href: location.href, tts: await call('tts_available', {}),
                             app: await call('plugin:app|name', {})});
    )JS";
    // As a script literal: "</" would end the script element that holds it.
    std::string srcdoc = json(test_page("const name = 'frame-srcdoc';" + probe_here)).dump();
    // Each "</" becomes "<\/", which a JavaScript string reads back as "</", so the frame's markup
    // is unchanged. The replacement no longer matches, and the search can resume at the same
    // position without looping.
    for (auto at = srcdoc.find("</"); at != std::string::npos; at = srcdoc.find("</", at))
        srcdoc.replace(at, 2, "<\\/");
    PanelSite site;
    site.page("/acl/probe", test_page(PROBE_JS));
    // A page of the panel host itself, but in a frame: not the application's own page.
    site.page("/acl/own-probe", test_page(R"JS(
      report('acl:frame-own', {state: await call('velun_signin_state', {}),
                               gate: await call('velun_gate_open', {}),
                               ready: await call('velun_app_ready', {}),
                               tts: await call('tts_available', {})});
    )JS"));
    // The frame added without attributes stays on about:blank and has no call() helper. The main
    // page therefore invokes the command through that frame's own window object, and wraps the
    // outcome in the same ok/value/error shape.
    site.page("/app/care-board", test_page(R"JS(
      const add = (attrs) => {
        const f = document.createElement('iframe');
        Object.assign(f, attrs);
        document.body.appendChild(f);
        return f;
      };
      add({src: 'https://play.velun.test/acl/probe?case=frame-peer'});
      add({src: 'https://care.velun.test/acl/own-probe'});
      add({src: 'https://other.test/acl/probe?case=frame-foreign'});
      add({sandbox: 'allow-scripts',
           src: 'https://play.velun.test/acl/probe?case=frame-sandboxed'});
      add({sandbox: 'allow-scripts',
           src: 'https://care.velun.test/acl/probe?case=frame-sandboxed-own'});
      add({sandbox: 'allow-scripts allow-same-origin',
           src: 'https://play.velun.test/acl/probe?case=frame-sandboxed-same'});
      add({srcdoc: )JS" + srcdoc +
                                           R"JS(});
      const blank = add({}).contentWindow;
      report('acl:frame-blank', {href: blank.location.href,
                                 tts: await blank.__VELUN_FW__.core.invoke('tts_available', {})
                                          .then((v) => ({ok: true, value: v}),
                                                (e) => ({ok: false, error: String(e)}))});
      report('acl:top', {tts: await call('tts_available', {}),
                         ready: await call('velun_app_ready', {})});
    )JS"));
    auto shell = start_shell({});

    // Frames load in no fixed order, so each report is awaited by name. ASSERT cannot be used in a
    // lambda that returns a value; a missing report is recorded as a failure and becomes null,
    // which the comparisons below then reject.
    auto got = [&](const std::string& name) {
        auto r = site.wait_report("acl:" + name, 60s);
        EXPECT_TRUE(r) << name << "\n" << diagnostics(*shell, site);
        return r.value_or(json());
    };
    json peer = got("frame-peer");
    EXPECT_EQ(peer["href"], "https://play.velun.test/acl/probe?case=frame-peer");
    EXPECT_EQ(peer["tts"]["ok"], true) << peer.dump();
    EXPECT_EQ(peer["app"], admitted_reply("Velun-care-board"));
    json foreign = got("frame-foreign");
    EXPECT_EQ(foreign["href"], "https://other.test/acl/probe?case=frame-foreign");
    EXPECT_EQ(foreign["tts"], refused_reply("tts_available"));
    EXPECT_EQ(foreign["app"], refused_reply("plugin:app|name"));
    // A sandbox without allow-same-origin puts the document on an opaque origin: on none of
    // the granted ones, whatever its address says.
    for (const std::string name : {"frame-sandboxed", "frame-sandboxed-own"}) {
        SCOPED_TRACE(name);
        json sandboxed = got(name);
        // An opaque origin is serialised as the string "null", so this confirms that the sandbox
        // took effect. The second frame comes from the panel host itself and is refused all the
        // same.
        EXPECT_EQ(sandboxed["origin"], "null");
        EXPECT_EQ(sandboxed["tts"], refused_reply("tts_available"));
        EXPECT_EQ(sandboxed["app"], refused_reply("plugin:app|name"));
    }
    json same_origin = got("frame-sandboxed-same");
    // With allow-same-origin the frame keeps its real origin, and the commands with it: being
    // sandboxed is not in itself a reason for refusal.
    EXPECT_EQ(same_origin["origin"], "https://play.velun.test");
    EXPECT_EQ(same_origin["tts"]["ok"], true) << same_origin.dump();
    EXPECT_EQ(same_origin["app"], admitted_reply("Velun-care-board"));
    json in_srcdoc = got("frame-srcdoc");
    // In the browser a srcdoc frame inherits its parent's origin, yet refusal is expected. The
    // inherited origin must not be enough to obtain the commands.
    EXPECT_EQ(in_srcdoc["href"], "about:srcdoc");
    EXPECT_EQ(in_srcdoc["tts"], refused_reply("tts_available"));
    EXPECT_EQ(in_srcdoc["app"], refused_reply("plugin:app|name"));
    json blank = got("frame-blank");
    EXPECT_EQ(blank["href"], "about:blank");
    EXPECT_EQ(blank["tts"], refused_reply("tts_available"));
    json own = got("frame-own");
    // The origin passes the grant, so the speech command answers. The next three commands are
    // refused with texts of their own rather than the ACL's, meaning that the calls were let
    // through and then turned down for coming from a frame.
    EXPECT_EQ(own["tts"]["ok"], true) << own.dump();
    EXPECT_EQ(own["state"], (json{{"ok", false}, {"error", "no"}}));
    EXPECT_EQ(own["gate"],
              (json{{"ok", false}, {"error", "gate: not the application's own page"}}));
    EXPECT_EQ(own["ready"],
              (json{{"ok", false}, {"error", "ready: not the application's own page"}}));
    json top = got("top");
    EXPECT_EQ(top["tts"]["ok"], true) << "the page itself keeps its rights";
    // The same command that refused the panel host's frame succeeds for the top page, so the frame
    // is what made the difference.
    EXPECT_EQ(top["ready"], admitted_reply(nullptr));
}
