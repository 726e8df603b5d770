/*
 * Drives the speech functions with a fake spd-say script that comes first on PATH and appends its
 * arguments to the file named by SPD_LOG. A test calls tts_speak or tts_stop, reads the log back
 * through parse_calls and compares whole argument lists. Speech runs on after tts_speak returns,
 * so tests that expect a spoken call poll with wait_calls. Counting child processes through /proc
 * shows whether ended ones were collected. The last test runs the real tool if it is installed.
 */
#include <dirent.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "main/tts.hpp"
#include "support/files.hpp"
#include "unit/shell_test_env.hpp"

namespace fs = std::filesystem;

namespace velun::test {
namespace {

using Calls = std::vector<std::vector<std::string>>;

// Records each call as its arguments, separated by \x1f, one call per \x1e.
constexpr const char* FAKE_SPD_SAY = R"(#!/bin/sh
{ printf 'call'; for a in "$@"; do printf '\037%s' "$a"; done; printf '\036'; } >> "$SPD_LOG"
)";

// A call counts only once its closing \x1e is in the text, so a record still being written is left
// for a later read. "call\x1f-r\x1f0\x1e" gives one call {"-r", "0"}: the leading word stands
// before the first separator and is dropped. An argument that is empty survives as an empty
// string.
Calls parse_calls(const std::string& text) {
    Calls calls;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\x1e', start)) != std::string::npos; start = end + 1) {
        std::string one = text.substr(start, end - start);
        std::vector<std::string> args;
        std::size_t sep = one.find('\x1f');
        while (sep != std::string::npos) {
            std::size_t next = one.find('\x1f', sep + 1);
            // For the last argument next is npos, which as a length takes the rest of the record.
            args.push_back(one.substr(sep + 1, next == std::string::npos ? next : next - sep - 1));
            sep = next;
        }
        calls.push_back(args);
    }
    return calls;
}

// Children of this process: all of them, or only those that ended and were never collected.
int child_processes(bool zombies_only) {
    int count = 0;
    const std::string me = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_file(entry.path() / "stat");
        // The command name sits in parentheses and may itself contain blanks or ')', so fields are
        // read only after the last one: "12 (a) b) Z 7" gives state Z and parent 7.
        std::size_t paren = stat.rfind(')');
        if (paren == std::string::npos) continue;
        std::istringstream rest(stat.substr(paren + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == me && (!zombies_only || state == "Z")) ++count;
    }
    return count;
}

// Waits (bounded) until the children counted are gone; answers how many are left.
int wait_children_gone(bool zombies_only) {
    int left = child_processes(zombies_only);
    // At most 500 rounds of 20 ms, about ten seconds. Running out of time is no failure here; the
    // caller has to check the count.
    for (int i = 0; i < 500 && left > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = child_processes(zombies_only);
    }
    return left;
}

class ShellTts : public ::testing::Test {
  protected:
    // Members are initialised in the order written and each builds on those above it, so they must
    // not be reordered. They end in reverse, which puts PATH and SPD_LOG back before tmp goes.
    TempDir tmp{"/tmp/velun-tts-test-XXXXXX"};
    fs::path bin = tmp.path() / "bin";
    fs::path log = tmp.path() / "spd.log";
    std::string path_env = bin.string() + ":/usr/bin:/bin";
    ScopedEnv env{{"PATH", path_env.c_str()}, {"SPD_LOG", log.c_str()}};

    void SetUp() override {
        fs::create_directory(bin);
        write_file(bin / "spd-say", FAKE_SPD_SAY, fs::perms::owner_all);
    }

    // The cancel is waited for, the speaking process is not: wait (bounded) for `n` calls.
    Calls wait_calls(std::size_t n) {
        // After about ten seconds this returns whatever was read last, possibly fewer than n
        // calls, so callers check the size before indexing.
        Calls calls;
        for (int i = 0; i < 500; ++i) {
            calls = parse_calls(read_file(log));
            if (calls.size() >= n) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return calls;
    }
};

TEST_F(ShellTts, SpeakRunsCancelThenTheSpeakingCommand) {
    // This letter takes two bytes in UTF-8, so 400 of them are 800 bytes. The limit must count
    // characters; a cut at 400 bytes would keep only 200 letters.
    std::string persian500;
    for (int i = 0; i < 500; ++i) persian500 += "س";
    std::string persian400;
    for (int i = 0; i < 400; ++i) persian400 += "س";
    const std::string ascii400(400, 'a');
    struct Case {
        std::string text;
        std::optional<std::string> lang;
        std::optional<double> rate;
        std::vector<std::string> expected;
    };
    // A missing language leaves out -l altogether, while an empty or unusable one such as "-x" is
    // passed as an empty argument. "fa-IR" and "en_US" shrink to the part before the separator.
    // The "--" ends the options, so that a text of "-C" is spoken and not taken as a cancel.
    const Case cases[] = {
        {"hello", std::nullopt, std::nullopt, {"-r", "0", "--", "hello"}},
        {persian500, "fa-IR", 1.5, {"-r", "50", "-l", "fa", "--", persian400}},
        {ascii400 + "b", "en_US", 0.5, {"-r", "-50", "-l", "en", "--", ascii400}},
        {ascii400, "de", 7.0, {"-r", "100", "-l", "de", "--", ascii400}},
        {" -rf --help ", "", 0.0, {"-r", "-90", "-l", "", "--", " -rf --help "}},
        {"-C", "-x", -1.0, {"-r", "-90", "-l", "", "--", "-C"}},
    };
    for (const auto& c : cases) {
        // Without a fresh log the previous case's two calls would satisfy wait_calls(2) at once.
        fs::remove(log);
        auto st = tts_speak(c.text, c.lang, c.rate);
        ASSERT_TRUE(st.ok()) << st.error();
        Calls calls = wait_calls(2);
        ASSERT_EQ(calls.size(), 2u) << c.text;
        EXPECT_EQ(calls[0], std::vector<std::string>{"-C"});
        EXPECT_EQ(calls[1], c.expected) << c.text.substr(0, 20);
    }
}

TEST_F(ShellTts, NulInsideAnArgumentIsAStartFailureNotACutText) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::optional<std::string> lang;
    };
    // Program arguments end at their first NUL, so passing these on would silently shorten them.
    // The s suffix keeps the bytes after \0, which a plain literal would lose on its way into
    // std::string.
    const Case cases[] = {{"speak\0 this"s, "en"}, {"hello", "en\0x"s}};
    for (const auto& c : cases) {
        fs::remove(log);
        auto st = tts_speak(c.text, c.lang, 1.0);
        ASSERT_FALSE(st.ok());
        EXPECT_EQ(st.error(), "Invalid argument (os error 22)");
        // Only the cancel ran; nothing was spoken.
        EXPECT_EQ(parse_calls(read_file(log)), (Calls{{"-C"}}));
    }
}

TEST_F(ShellTts, BlankTextRunsNothing) {
    auto st = tts_speak(" \n\t\u3000 ", "fa", 1.0);
    ASSERT_TRUE(st.ok());
    EXPECT_FALSE(fs::exists(log));
}

TEST_F(ShellTts, StopRunsTheCancel) {
    // No polling is needed, because tts_stop returns only after the cancel has ended.
    tts_stop();
    EXPECT_EQ(parse_calls(read_file(log)), (Calls{{"-C"}}));
}

TEST_F(ShellTts, NoSpeakingProcessIsLeftAsAZombie) {
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(tts_speak("text " + std::to_string(i), "en", 1.0).ok());
    // Five speeches make ten calls, a cancel and a spoken text each. Waiting for all ten first
    // matters: a speaking process that has not ended yet is no zombie, and the count below could
    // be zero too early.
    ASSERT_EQ(wait_calls(10).size(), 10u);
    EXPECT_EQ(wait_children_gone(true), 0);
}

TEST_F(ShellTts, WithoutTheToolOnThePath) {
    // Only `which` itself stays reachable.
    fs::remove(bin / "spd-say");
    fs::create_symlink("/usr/bin/which", bin / "which");
    // This narrows the fixture's PATH and, ending first, puts that one back.
    ScopedEnv only_bin{{"PATH", bin.c_str()}};
    auto st = tts_speak("hello", std::nullopt, std::nullopt);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "no tts backend");
    // Blank text fails here although it succeeds in BlankTextRunsNothing, because the tool is
    // looked for before the text is examined.
    st = tts_speak("  ", std::nullopt, std::nullopt);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "no tts backend");
    tts_stop();
    EXPECT_FALSE(fs::exists(log));
    // The answer of tts_available is kept for the life of the process, so it is asked in a child
    // that exits; asking here would fix a "no" for later tests. Exit code 0 stands for not
    // available.
    EXPECT_EXIT(std::exit(tts_available() ? 1 : 0), ::testing::ExitedWithCode(0), "");
}

TEST_F(ShellTts, AvailabilityIsProbedOnce) {
    ASSERT_TRUE(tts_available());
    fs::remove(bin / "spd-say");
    ScopedEnv no_tool{{"PATH", "/nonexistent"}};
    // The remembered answer stays true after the tool is gone, while tts_speak looks again and
    // fails. A true from tts_available is therefore no promise that speaking will work.
    EXPECT_TRUE(tts_available());
    auto st = tts_speak("hello", std::nullopt, std::nullopt);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "no tts backend");
}

TEST(ShellTtsReal, SpeechDispatcherToolStarts) {
    if (!fs::exists("/usr/bin/spd-say")) GTEST_SKIP() << "spd-say not installed";
    TempDir home{"/tmp/velun-tts-test-XXXXXX"};
    const std::string runtime = (home.path() / "run").string();
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    // A private home keeps a server it may spawn away from the user's.
    ScopedEnv env{{"PATH", "/usr/bin:/bin"},
                  {"HOME", home.path().c_str()},
                  {"XDG_RUNTIME_DIR", runtime.c_str()}};
    ASSERT_TRUE(find_spd_say().has_value());
    auto st = tts_speak("velun", "en", 1.0);
    EXPECT_TRUE(st.ok()) << st.error();
    tts_stop();
    // What the tool leaves in the private home is written before it ends.
    EXPECT_EQ(wait_children_gone(false), 0);
}

}  // namespace
}  // namespace velun::test
