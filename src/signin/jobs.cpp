/*
 * Redeems sign-in tickets into a stored shared record, and removes that record on sign-out.
 * Minting and adopting share one template that rejects blank input, takes the device lock, runs
 * the job's own step, releases the lock, wipes the input and logs. Minting first trades its access
 * token for a ticket, then joins the path adoption starts on. Forgetting hands its context to the
 * sign-out routine instead. Failures end as one display word, written to the log and returned to
 * the caller.
 */
#include "signin/jobs.hpp"

#include <optional>
#include <string_view>
#include <utility>

#include "signin_context.hpp"
#include "signin_log.hpp"
#include "signin_net.hpp"
#include "signin_record.hpp"
#include "signin_secret.hpp"
#include "signin_signout.hpp"
#include "signin_vault.hpp"
#include "utf8_text.hpp"

namespace velun {

namespace {

// No value: success.
using Outcome = std::optional<SigninError>;

// Redeems the ticket and stores the session's record; the caller holds the lock.
Outcome store_redeemed_session(const SigninContext& ctx, std::string_view ticket) {
    auto session = redeem_client_session(*ctx.http, ticket);
    if (!session) return signin_error_of_net(session.error());
    auto record = shared_record_new(session->user_id, session->refresh_token);
    // A record that cannot be built and one that cannot be stored give the same error. By now the
    // ticket has already been redeemed.
    if (!record) return SigninError::no_vault();
    SecretString stored = shared_record_to_json(*record);
    if (!vault_store(ctx.slot, stored)) return SigninError::no_vault();
    return std::nullopt;
}

// The mint and adopt jobs differ only in how they come by the ticket.
template <class GetTicket>
JobResult run_record_job(std::string_view name, std::filesystem::path state_dir, std::string& input,
                         const SigninError& blank, GetTicket get_ticket) {
    Outcome outcome;
    {
        SigninContext ctx = signin_context_for(std::move(state_dir));
        // Trimming serves only this blank test; the step below receives the input untrimmed. Blank
        // input is answered before the lock is tried, so it never reports busy.
        if (trim_unicode_space(input).empty()) {
            outcome = blank;
        } else if (auto lock = acquire_device_lock(ctx.state_dir, ctx.lock_wait); !lock) {
            outcome = signin_error_of_lock(lock.error());
        } else {
            outcome = get_ticket(ctx, input);
            release_device_lock(*lock);
        }
    }
    // The reference leads to the calling job's own by-value parameter, so this clears that copy,
    // on failure as well as success. It must follow get_ticket, which reads the same string.
    wipe_string(input);
    std::string prefix(name);
    if (!outcome) {
        signin_log(prefix + ": shared record written");
        return true;
    }
    std::string word = outcome->display();
    // Log before the move below, which gives the word away.
    signin_log(prefix + ": " + word);
    return fw::fail(std::move(word));
}

}  // namespace

SigninError signin_error_of_net(NetErrorKind kind) {
    switch (kind) {
        case NetErrorKind::Rejected:
            return SigninError::refused();
        case NetErrorKind::Transport:
            return SigninError::other("unavailable");
        case NetErrorKind::Malformed:
            break;
    }
    // Malformed leaves the switch to arrive here, as would a value outside the enumerators.
    return SigninError::other("bad-reply");
}

SigninError signin_error_of_lock(const LockError&) {
    return SigninError::busy();
}

JobResult run_signin_mint_job(std::filesystem::path state_dir, std::string access) {
    return run_record_job("mint", std::move(state_dir), access, SigninError::other("bad-token"),
                          [](const SigninContext& ctx, std::string_view token) -> Outcome {
                              auto ticket = request_ticket(*ctx.http, token);
                              if (!ticket) return signin_error_of_net(ticket.error());
                              return store_redeemed_session(ctx, *ticket);
                          });
}

JobResult run_signin_adopt_job(std::filesystem::path state_dir, std::string ticket) {
    return run_record_job("adopt", std::move(state_dir), ticket, SigninError::other("bad-ticket"),
                          store_redeemed_session);
}

JobResult run_signin_forget_job(std::filesystem::path state_dir) {
    fw::Result<bool, SigninError> result = false;
    {
        SigninContext ctx = signin_context_for(std::move(state_dir));
        result = sign_out_everywhere(ctx);
    }
    if (!result) {
        std::string word = result.error().display();
        signin_log("forget: " + word);
        return fw::fail(std::move(word));
    }
    // Both booleans are successes: false means there was nothing to remove.
    signin_log(*result ? "forget: record removed" : "forget: no record");
    return *result;
}

}  // namespace velun
