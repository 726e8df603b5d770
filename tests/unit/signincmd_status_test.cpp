// The status words of the sign-in jobs and the lines of the one-shot switches.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "signin/jobs.hpp"
#include "signin/oneshot.hpp"

namespace velun {
namespace {

// Both sides of the mapping are checked because the kind alone can't tell the cases apart.
// Transport and Malformed both come out as Kind::Other, and only the word, "unavailable" or
// "bad-reply", separates them. Rejected alone gets the kind of its own, Refused.
TEST(SigninCmdStatus, PlatformFailuresBecomeTheirWords) {
    struct Case {
        NetErrorKind kind;
        SigninError::Kind error_kind;
        const char* word;
    };
    for (const Case& c : {Case{NetErrorKind::Rejected, SigninError::Kind::Refused, "refused"},
                          Case{NetErrorKind::Transport, SigninError::Kind::Other, "unavailable"},
                          Case{NetErrorKind::Malformed, SigninError::Kind::Other, "bad-reply"}}) {
        SigninError e = signin_error_of_net(c.kind);
        EXPECT_EQ(e.kind(), c.error_kind) << c.word;
        EXPECT_EQ(e.display(), c.word);
    }
}

// The second row carries a text, "Permission denied", and must still compare equal to
// SigninError::busy(). That shows the lock's own wording doesn't travel into the sign-in error,
// neither in the comparison nor in the displayed word.
TEST(SigninCmdStatus, EveryLockFailureIsBusyAndDropsItsText) {
    for (const LockError& e : {LockError{LockError::Kind::Busy, ""},
                               LockError{LockError::Kind::Failed, "Permission denied"}}) {
        EXPECT_EQ(signin_error_of_lock(e), SigninError::busy());
        EXPECT_EQ(signin_error_of_lock(e).display(), "busy");
    }
}

// An argument selects a mode only when it equals a switch in full, so a prefix, a suffix, "=1",
// another letter case or a leading space all give nullopt. When both switches are present,
// SigninState wins in either order; the two rows with the order swapped pin that it isn't first or
// last that counts.
TEST(SigninCmdOneshot, ModeIsChosenByWholeArguments) {
    using V = std::vector<std::string>;
    struct Case {
        V args;
        std::optional<OneshotMode> mode;
    };
    // The last row holds 16 characters: the 15 of the switch and a NUL. A comparison through C
    // strings would stop at the NUL and see a match, so the row requires the length to count as
    // well.
    const Case cases[] = {
        {V{"velun-care-board"}, std::nullopt},
        {V{}, std::nullopt},
        {V{"x", "--velun-signin-state"}, OneshotMode::SigninState},
        {V{"x", "--velun-signout"}, OneshotMode::Signout},
        {V{"x", "--velun-signout", "--velun-signin-state"}, OneshotMode::SigninState},
        {V{"x", "--velun-signin-state", "--velun-signout"}, OneshotMode::SigninState},
        {V{"x", "https://care.velun.test/app", "--velun-signout"}, OneshotMode::Signout},
        // The program's own name counts as an argument too.
        {V{"--velun-signout"}, OneshotMode::Signout},
        {V{"x", "--velun-signout=1"}, std::nullopt},
        {V{"x", "--velun-signin-state-now"}, std::nullopt},
        {V{"x", "--VELUN-SIGNOUT"}, std::nullopt},
        {V{"x", "--velun-signou"}, std::nullopt},
        {V{"x", " --velun-signout"}, std::nullopt},
        {V{"x", std::string("--velun-signout\0", 16)}, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Brackets mark where each argument starts and ends, so a leading space or an empty list
        // can be seen in a failure message.
        for (const auto& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(select_oneshot_mode(c.args), c.mode) << shown;
    }
}

// The bool inside Outcome tells whether a record was removed. Both values are successes with
// status 0 on standard output, and only the text in brackets differs. An error goes to standard
// error with status 2, with the error's word in the line.
TEST(SigninCmdOneshot, LinesStreamsAndStatuses) {
    using Outcome = fw::Result<bool, SigninError>;
    struct Case {
        OneshotReport report;
        bool to_stderr;
        const char* line;
        int status;
    };
    // Being signed out is also status 0, so a caller has to read the line, not the status, to
    // learn the state. Each expected line includes its final newline. The last row shows that the
    // text given to SigninError::other appears in the line as it is.
    const Case cases[] = {
        {signin_state_report(true), false, "shared sign-in: signed in\n", 0},
        {signin_state_report(false), false, "shared sign-in: signed out\n", 0},
        {signout_report(Outcome(true)), false, "shared sign-in: signed out (record removed)\n", 0},
        {signout_report(Outcome(false)), false, "shared sign-in: signed out (no record)\n", 0},
        {signout_report(fw::fail(SigninError::busy())), true,
         "shared sign-in: sign-out failed (busy)\n", 2},
        {signout_report(fw::fail(SigninError::no_vault())), true,
         "shared sign-in: sign-out failed (no-vault)\n", 2},
        {signout_report(fw::fail(SigninError::refused())), true,
         "shared sign-in: sign-out failed (refused)\n", 2},
        {signout_report(fw::fail(SigninError::other("disk on fire"))), true,
         "shared sign-in: sign-out failed (disk on fire)\n", 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.report.line, c.line);
        EXPECT_EQ(c.report.to_stderr, c.to_stderr) << c.line;
        EXPECT_EQ(c.report.status, c.status) << c.line;
    }
}

}  // namespace
}  // namespace velun
