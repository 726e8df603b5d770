// The URL parser against Node's URL over a corpus, plus the properties the shell relies on.
#include "framework/url.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One input per line; blank lines and lines starting with "## " are skipped; a line that
// starts with a double quote is a JSON string (for tabs, newlines and edge spaces).
std::vector<std::string> read_corpus() {
    // If the corpus can't be opened, the loop reads nothing and the result is empty; the size
    // assertion in MatchesNodeOverCorpus turns that into a failure.
    std::ifstream f(std::string(VELUN_SOURCE_DIR) + "/tests/unit/url_corpus.txt");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(f, line)) {
        // rfind with position 0 is a prefix test. Only "## " with its space marks a comment, so an
        // input such as "#frag" is kept. An empty input has to be written as a quoted "" to get
        // past the blank-line rule.
        if (line.empty() || line.rfind("## ", 0) == 0) continue;
        if (line[0] == '"')
            out.push_back(nlohmann::json::parse(line).get<std::string>());
        else
            out.push_back(line);
    }
    return out;
}

// The input file is argv[2], since argv[0] is node and argv[1] the script. A URL that Node refuses
// becomes null instead of being left out, which keeps the answers at the same indexes as the
// inputs.
constexpr const char* kNodeScript = R"js(
const fs = require('fs');
const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = inputs.map((s) => {
  try {
    const u = new URL(s);
    return { href: u.href, protocol: u.protocol, username: u.username, password: u.password,
             hostname: u.hostname, port: u.port, pathname: u.pathname, search: u.search,
             hash: u.hash, origin: u.origin };
  } catch (e) {
    return null;
  }
});
process.stdout.write(JSON.stringify(out));
)js";

// An empty path is the only sign of failure, so users must check it before passing it on. The file
// is removed when the object goes out of scope, which means it has to outlive the command that
// reads it.
struct TempFile {
    std::string path;
    explicit TempFile(const std::string& content) {
        std::string tmpl = std::string(VELUN_BINARY_DIR) + "/url_test_XXXXXX";
        // mkstemp writes the chosen name over the X characters in place, so it needs the string's
        // writable buffer, and tmpl holds the real path only afterwards.
        const int fd = mkstemp(tmpl.data());
        if (fd < 0) return;
        path = tmpl;
        // A short write counts as a failure too, so truncated content is never handed on.
        const bool ok = write(fd, content.data(), content.size()) == ssize_t(content.size());
        close(fd);
        if (!ok) path.clear();
    }
    ~TempFile() {
        if (!path.empty()) unlink(path.c_str());
    }
};

// Returns what the script printed, or nullopt when the command can't be started or exits with a
// non-zero status, as node does after an uncaught exception. The quotes keep paths with spaces in
// one piece.
std::optional<std::string> run_node(const std::string& script, const std::string& input) {
    const std::string cmd = "node '" + script + "' '" + input + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return std::nullopt;
    std::string out;
    char buf[4096];
    // The buffer has no terminator, so exactly the n bytes read are appended.
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    if (pclose(p) != 0) return std::nullopt;
    return out;
}

// Builds an object with the same keys as the script, so the two can be compared as whole JSON
// values. Node reports a missing and an empty query alike as "", and the same for the fragment, so
// both are folded together here. QueryAndFragmentPresence checks the difference that this loses.
nlohmann::json ours(const fw::Url& u) {
    const auto q = u.query(), f = u.fragment();
    return {{"href", u.href()},
            {"protocol", std::string(u.scheme()) + ":"},
            {"username", std::string(u.username())},
            {"password", std::string(u.password())},
            {"hostname", std::string(u.host())},
            {"port", u.port() ? std::to_string(*u.port()) : std::string()},
            {"pathname", std::string(u.path())},
            {"search", q && !q->empty() ? "?" + std::string(*q) : std::string()},
            {"hash", f && !f->empty() ? "#" + std::string(*f) : std::string()},
            {"origin", u.origin()}};
}

// Node's URL may predate two serialisation rules that ours follows: "^" is percent-encoded in
// hierarchical paths, and so is the space right before "?" or "#" in an opaque path. Its
// answers are brought up to them; one that already follows them comes through unchanged.
void follow_newer_path_rules(nlohmann::json& expected) {
    // A null, meaning that Node refused the input, has nothing to adjust.
    if (!expected.is_object()) return;
    std::string href = expected["href"], path = expected["pathname"];
    // No raw '?' or '#' comes before the path ends: userinfo and paths encode them, hosts
    // refuse them.
    const auto end = std::min(href.find_first_of("?#"), href.size());
    // The path should be the text that stops right at end. The size test comes first because the
    // subtraction is unsigned and would wrap. If the text there isn't the path, the answer is left
    // as it was.
    if (end < path.size() || href.compare(end - path.size(), path.size(), path) != 0) return;
    const auto start = end - path.size();
    std::string fixed;
    if (path.starts_with('/')) {
        for (char c : path) fixed += c == '^' ? std::string("%5E") : std::string(1, c);
    } else if (path.ends_with(' ') && end < href.size()) {
        // Only the last space changes: the path "a  " before "?q" becomes "a %20". The condition
        // on end requires a "?" or "#" to follow.
        fixed = path.substr(0, path.size() - 1) + "%20";
    } else {
        return;
    }
    expected["href"] = href.substr(0, start) + fixed + href.substr(end);
    expected["pathname"] = fixed;
}

TEST(Url, MatchesNodeOverCorpus) {
    if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node not on PATH";
    const auto inputs = read_corpus();
    // Guards against a missing or cut-down corpus, with which the comparison would pass while
    // checking next to nothing.
    ASSERT_GT(inputs.size(), 100u);
    TempFile script(kNodeScript), data(nlohmann::json(inputs).dump());
    ASSERT_FALSE(script.path.empty());
    ASSERT_FALSE(data.path.empty());
    const auto out = run_node(script.path, data.path);
    ASSERT_TRUE(out) << "node failed";
    auto expected = nlohmann::json::parse(*out);
    // The loop below pairs answers with inputs by index, so the counts must agree first.
    ASSERT_EQ(expected.size(), inputs.size());
    for (auto& e : expected) follow_newer_path_rules(e);

    std::ostringstream mismatches;
    // Mismatches are collected and reported once at the end, so one run shows them all. An input
    // that differs from Node and also fails to re-parse counts twice.
    int count = 0;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto got = fw::Url::parse(inputs[i]);
        // A refused input becomes null, as in the script, so two refusals match and a refusal on
        // one side only is a mismatch.
        const nlohmann::json mine = got ? ours(*got) : nlohmann::json(nullptr);
        if (mine != expected[i]) {
            ++count;
            mismatches << "  " << nlohmann::json(inputs[i]).dump()
                       << "\n    node: " << expected[i].dump() << "\n    ours: " << mine.dump()
                       << "\n";
        }
        // The serialisation must read back as itself.
        if (got) {
            const auto again = fw::Url::parse(got->href());
            if (!again || again->href() != got->href()) {
                ++count;
                mismatches << "  " << nlohmann::json(inputs[i]).dump()
                           << " does not re-parse to itself\n";
            }
        }
    }
    EXPECT_EQ(count, 0) << "mismatching inputs:\n" << mismatches.str();
}

// An empty host is not the same as nullptr: the file URL below has a host that is empty, while
// mailto has none.
struct Direct {
    const char* input;
    const char* scheme;
    const char* host;  // nullptr: no host
    int port;          // -1: absent
    const char* origin;
    const char* href;
};

TEST(Url, ComponentsTheShellReliesOn) {
    // Default ports vanish (443 for https, 80 for http) while 8443 stays. In "0x7f.1", 0x7f is 127
    // and the last part fills the remaining three bytes, giving 127.0.0.1. The "B\xC3\xBC" literal
    // is split because the "c" that follows is a hex digit and would be read as part of the
    // escape. A blob URL takes the origin of the URL inside it.
    const Direct cases[] = {
        {"HTTPS://Care.VELUN.test/app", "https", "care.velun.test", -1, "https://care.velun.test",
         "https://care.velun.test/app"},
        {"https://care.velun.test:443/x?a#b", "https", "care.velun.test", -1,
         "https://care.velun.test", "https://care.velun.test/x?a#b"},
        {"https://u:p@care.velun.test:8443", "https", "care.velun.test", 8443,
         "https://care.velun.test:8443", "https://u:p@care.velun.test:8443/"},
        {"http://care.velun.test:80", "http", "care.velun.test", -1, "http://care.velun.test",
         "http://care.velun.test/"},
        {"https://0x7f.1/", "https", "127.0.0.1", -1, "https://127.0.0.1", "https://127.0.0.1/"},
        {"https://[::FFFF:127.0.0.1]:444", "https", "[::ffff:7f00:1]", 444,
         "https://[::ffff:7f00:1]:444", "https://[::ffff:7f00:1]:444/"},
        {"https://B\xC3\xBC"
         "cher.example/",
         "https", "xn--bcher-kva.example", -1, "https://xn--bcher-kva.example",
         "https://xn--bcher-kva.example/"},
        {"mailto:a@b.test", "mailto", nullptr, -1, "null", "mailto:a@b.test"},
        {"file:///C|/x", "file", "", -1, "null", "file:///C:/x"},
        {"blob:https://care.velun.test/1", "blob", nullptr, -1, "https://care.velun.test",
         "blob:https://care.velun.test/1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto u = fw::Url::parse(c.input);
        ASSERT_TRUE(u) << u.error();
        EXPECT_EQ(u->scheme(), c.scheme);
        // host() gives "" both for an empty host and for none, so has_host() is needed to tell
        // them apart.
        EXPECT_EQ(u->has_host(), c.host != nullptr);
        EXPECT_EQ(u->host(), c.host ? c.host : "");
        EXPECT_EQ(u->port(), c.port < 0 ? std::nullopt : std::optional<std::uint16_t>(c.port));
        EXPECT_EQ(u->origin(), c.origin);
        EXPECT_EQ(u->href(), c.href);
    }
}

// Pinned here and not only through Node, which may not follow them yet.
TEST(Url, PathEncodingOfCaretAndSpaceBeforeQuery) {
    // Tabs are dropped before the space rule applies: the second row keeps three spaces, of which
    // the last becomes %20. In "sc:a  " nothing follows the path, so the spaces are trimmed as the
    // input's edge. In "sc:a %20?q" the character before "?" is "0", so the raw space stays.
    const struct {
        const char* input;
        const char* href;
        const char* path;
    } cases[] = {
        // Opaque paths: only the one space right before '?' or '#' is encoded.
        {"non-special:opaque  ?hi", "non-special:opaque %20?hi", "opaque %20"},
        {"non-special:opaque \t\t  #hi", "non-special:opaque  %20#hi", "opaque  %20"},
        {"sc:a b  c?q", "sc:a b  c?q", "a b  c"},
        {"sc: ?q r#s t", "sc:%20?q%20r#s%20t", "%20"},
        {"sc:a #", "sc:a%20#", "a%20"},
        {"sc:a ?#", "sc:a%20?#", "a%20"},
        {"sc:a %20?q", "sc:a %20?q", "a %20"},
        {"sc:a  ", "sc:a", "a"},
        {"data:text/plain,a ?b", "data:text/plain,a%20?b", "text/plain,a%20"},
        // "^" in hierarchical paths, special or not; query, fragment, opaque path keep it.
        {"wss://host/a^b", "wss://host/a%5Eb", "/a%5Eb"},
        {"foo://host/a^b", "foo://host/a%5Eb", "/a%5Eb"},
        {"foo:/a^b/^", "foo:/a%5Eb/%5E", "/a%5Eb/%5E"},
        {"file:///a^b", "file:///a%5Eb", "/a%5Eb"},
        {"https://h/^?^#^", "https://h/%5E?^#^", "/%5E"},
        {"foo://h/^?^#^", "foo://h/%5E?^#^", "/%5E"},
        {"sc:a^b?^#^", "sc:a^b?^#^", "a^b"},
        {"https://h/a%5Eb", "https://h/a%5Eb", "/a%5Eb"},
        {"https://u^:p^@h/", "https://u%5E:p%5E@h/", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto u = fw::Url::parse(c.input);
        ASSERT_TRUE(u) << u.error();
        EXPECT_EQ(u->href(), c.href);
        EXPECT_EQ(u->path(), c.path);
        // Parsing the result again must change nothing; in particular an existing %20 or %5E must
        // not have its "%" encoded a second time.
        const auto again = fw::Url::parse(u->href());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->href(), c.href);
    }
}

// "Absent" and "present but empty" are separate states, and the serialisation keeps them apart:
// "?#" survives in the href even though both parts are empty.
TEST(Url, QueryAndFragmentPresence) {
    const auto bare = fw::Url::parse("https://a.test/p");
    const auto empty = fw::Url::parse("https://a.test/p?#");
    // Both results are checked before the lines below dereference them.
    ASSERT_TRUE(bare && empty);
    EXPECT_FALSE(bare->query() || bare->fragment());
    EXPECT_EQ(empty->query(), std::optional<std::string_view>(""));
    EXPECT_EQ(empty->fragment(), std::optional<std::string_view>(""));
    EXPECT_EQ(empty->href(), "https://a.test/p?#");
}

// The messages are compared word for word, so rewording one in the parser means changing it here.
// "care.velun.test" has no colon and so no scheme, which makes it relative. 99999 is above the
// highest port, 65535, and "8o" contains a letter.
TEST(Url, Failures) {
    const struct {
        const char* input;
        const char* error;
    } cases[] = {
        {"/relative/path", "relative URL without a base"},
        {"care.velun.test", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"https://", "missing host"},
        {"https://a b.test/", "invalid host"},
        {"https://a.test:99999/", "invalid port"},
        {"https://a.test:8o/", "invalid port"},
    };
    for (const auto& c : cases) {
        const auto u = fw::Url::parse(c.input);
        // error() is meaningful only on a failed parse, so an input that parses ends the test
        // here.
        ASSERT_FALSE(u) << c.input;
        EXPECT_EQ(u.error(), c.error) << c.input;
    }
}

}  // namespace
