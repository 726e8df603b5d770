/*
 * Tries to turn the stored record into a signed-in start URL and otherwise returns the start URL
 * unchanged. Under the device lock it reads the record, trades its refresh token for new tokens,
 * stores the renewed record and asks for a ticket. Each failure becomes a SigninStartOutcome,
 * which only reaches the log line.
 */
#include "signin_session.hpp"

#include "signin_context.hpp"
#include "signin_log.hpp"
#include "signin_record.hpp"
#include "signin_state.hpp"
#include "signin_url.hpp"

namespace velun {
namespace {

struct HandOff {
    bool ok = false;
    SigninStartOutcome outcome = SigninStartOutcome::NoRecord;
    std::string url;
};

HandOff fail_with(SigninStartOutcome o) {
    return HandOff{false, o, {}};
}

// Steps 4 to 9, with the lock held by the caller.
HandOff refresh_and_hand_off(const SigninContext& ctx, std::string_view start_url) {
    // Two layers: an outer error means the vault could not be read, an empty inner value that it
    // held no usable record.
    auto stored = read_shared_record(ctx);
    if (!stored) return fail_with(SigninStartOutcome::NoVault);
    if (!*stored) return fail_with(SigninStartOutcome::NoRecord);
    const SharedRecord& record = **stored;

    auto refreshed = refresh_session(*ctx.http, record.refresh_token);
    if (!refreshed) {
        // Only a rejection deletes the record. Other errors, such as no network, keep it for the
        // next start.
        if (refreshed.error() == NetErrorKind::Rejected) {
            (void)vault_forget(ctx.slot);
            return fail_with(SigninStartOutcome::Refused);
        }
        return fail_with(SigninStartOutcome::Offline);
    }

    // Stored before the ticket request, so that going offline there does not lose the new refresh
    // token. A new token that breaks the record's rules ends as NoVault.
    auto renewed = shared_record_new(record.user_id, refreshed->refresh_token);
    if (!renewed) return fail_with(SigninStartOutcome::NoVault);
    if (!vault_store(ctx.slot, shared_record_to_json(*renewed).view())) {
        return fail_with(SigninStartOutcome::NoVault);
    }

    auto ticket = request_ticket(*ctx.http, refreshed->token);
    if (!ticket) {
        if (ticket.error() == NetErrorKind::Rejected) {
            (void)vault_forget(ctx.slot);
            return fail_with(SigninStartOutcome::Refused);
        }
        return fail_with(SigninStartOutcome::Offline);
    }
    // The outcome is a filler here; callers read it only when ok is false.
    return HandOff{true, SigninStartOutcome::NoRecord,
                   session_handoff_url(*ticket, path_of_url(start_url))};
}

}  // namespace

std::string_view start_outcome_word(SigninStartOutcome outcome) {
    switch (outcome) {
        case SigninStartOutcome::NoRecord:
            return "no-record";
        case SigninStartOutcome::Refused:
            return "refused";
        case SigninStartOutcome::Offline:
            return "offline";
        case SigninStartOutcome::Busy:
            return "busy";
        case SigninStartOutcome::NoVault:
            return "no-vault";
    }
    return "no-record";
}

std::string start_shared_session(std::string_view start_url) {
    HandOff result;
    {
        SigninContext ctx = signin_context_for(signin_state_dir());

        // Done before the lock is tried, so the stamp is taken over even when the start ends as
        // Busy.
        LAST_SEEN_SIGNOUT.exchange(read_signed_out_at(ctx.state_dir));

        auto lock = acquire_device_lock(ctx.state_dir, ctx.lock_wait);
        // Every lock error lands here, so a state directory that cannot be opened is also logged
        // as busy.
        if (!lock) {
            result = fail_with(SigninStartOutcome::Busy);
        } else {
            result = refresh_and_hand_off(ctx, start_url);
            // Clears held, so the handle's destructor does not unlink a lock file that another
            // process may have made since.
            release_device_lock(*lock);
        }
    }
    if (result.ok) {
        signin_log("start: shared session \xE2\x86\x92 ticket hand-off");
        return std::move(result.url);
    }
    std::string line = "start: own sign-in (";
    line.append(start_outcome_word(result.outcome));
    line.push_back(')');
    signin_log(line);
    return std::string(start_url);
}

}  // namespace velun
