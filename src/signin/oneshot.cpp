/*
 * Turns a command-line switch into one sign-in query or sign-out, prints a single line and exits.
 * Selection and wording are kept apart from the work: a mode is picked from the arguments, run
 * against a fresh context, and its result shaped into a report that names stream, text and exit
 * status.
 */
#include "signin/oneshot.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "signin_context.hpp"
#include "signin_net.hpp"
#include "signin_signout.hpp"
#include "signin_state.hpp"
#include "signin_vault.hpp"

namespace velun {

namespace {

bool has_arg(const std::vector<std::string>& args, std::string_view wanted) {
    return std::find(args.begin(), args.end(), wanted) != args.end();
}

}  // namespace

std::optional<OneshotMode> select_oneshot_mode(const std::vector<std::string>& args) {
    if (has_arg(args, "--velun-signin-state")) return OneshotMode::SigninState;
    if (has_arg(args, "--velun-signout")) return OneshotMode::Signout;
    return std::nullopt;
}

OneshotReport signin_state_report(bool signed_in) {
    return {false,
            std::string("shared sign-in: ") + (signed_in ? "signed in" : "signed out") + "\n", 0};
}

OneshotReport signout_report(const fw::Result<bool, SigninError>& outcome) {
    // Only this case uses stderr and status 2; a sign-out that found no record still exits with 0.
    if (!outcome)
        return {true, "shared sign-in: sign-out failed (" + outcome.error().display() + ")\n", 2};
    return {false,
            std::string("shared sign-in: signed out (") +
                (*outcome ? "record removed" : "no record") + ")\n",
            0};
}

OneshotReport run_oneshot_mode(OneshotMode mode) {
    SigninContext ctx = signin_context_for(signin_state_dir());
    if (mode == OneshotMode::SigninState) {
        // A store that cannot be read counts as no sign-in.
        auto record = read_shared_record(ctx);
        // Two layers: the read must succeed, and it must have found a record.
        return signin_state_report(record && record->has_value());
    }
    return signout_report(sign_out_everywhere(ctx));
}

bool run_oneshot_switches(const std::vector<std::string>& args) {
    auto mode = select_oneshot_mode(args);
    if (!mode) return false;
    OneshotReport report = run_oneshot_mode(*mode);
    std::FILE* stream = report.to_stderr ? stderr : stdout;
    std::fwrite(report.line.data(), 1, report.line.size(), stream);
    std::fflush(stdout);
    std::fflush(stderr);
    // std::exit does not unwind the stack, but the context was local to run_oneshot_mode and is
    // already destroyed. Hence false is the only value this function returns.
    std::exit(report.status);
}

}  // namespace velun
