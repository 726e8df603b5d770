#include "signin/commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include <velun/settings.hpp>

#include "framework/args.hpp"
#include "main/call_reply.hpp"
#include "main/own_page.hpp"
#include "signin/jobs.hpp"
#include "signin_context.hpp"
#include "signin_log.hpp"
#include "signin_secret.hpp"
#include "signin_state.hpp"
#include "signin_switch.hpp"
#include "signin_vault.hpp"

namespace velun {

namespace {

using Job = JobResult (*)(std::filesystem::path, std::string);

// Mint and share: argument, own page, switch, then the job on the blocking pool.
fw::rt::Task<void> record_command(fw::Invoke call, const char* key, Job job) {
    std::string input;
    if (!read_arg(call, fw::take_arg_text(call, key), input)) co_return;
    if (!is_own_panel_page(call.message.window, call.acl)) {
        wipe_string(input);
        call.resolver.reject("no");
        co_return;
    }
    if (!shared_signin_enabled()) {
        wipe_string(input);
        call.resolver.resolve(false);
        co_return;
    }
    // Named locals, not temporaries of the co_await expression: g++ 12 destroys such
    // temporaries twice.
    auto run = [job, dir = signin_state_dir(), input = std::move(input)]() mutable {
        return job(std::move(dir), std::move(input));
    };
    auto pending = fw::rt::spawn_blocking(std::move(run));
    auto result = co_await std::move(pending);
    if (!result) {
        call.resolver.reject(std::move(result).error());
        co_return;
    }
    answer(call.resolver, *result);
}

}  // namespace

void velun_signin_state(fw::Invoke&& call) {
    if (!is_own_panel_page(call.message.window, call.acl)) {
        call.resolver.reject("no");
        return;
    }
    bool signed_in = false;
    if (shared_signin_enabled()) {
        auto record = read_shared_record(signin_context_for(signin_state_dir()));
        signed_in = record && record->has_value();
    }
    call.resolver.resolve(fw::json{{"signed_in", signed_in}});
}

fw::rt::Task<void> velun_signin_mint(fw::Invoke call) {
    return record_command(std::move(call), "access", run_signin_mint_job);
}

fw::rt::Task<void> velun_signin_share(fw::Invoke call) {
    return record_command(std::move(call), "ticket", run_signin_adopt_job);
}

fw::rt::Task<fw::Result<bool>> forget_shared_signin() {
    if (!shared_signin_enabled()) co_return false;
    auto run = [dir = signin_state_dir()]() mutable {
        return run_signin_forget_job(std::move(dir));
    };
    auto pending = fw::rt::spawn_blocking(std::move(run));
    auto result = co_await std::move(pending);
    if (!result) co_return fw::fail(std::move(result).error());
    co_return std::move(result).value();
}

fw::rt::Task<void> velun_signin_forget(fw::Invoke call) {
    // Only the answer channel is needed; the calling window is let go at once.
    fw::Resolver resolver = std::move(call.resolver);
    { fw::Invoke dropped = std::move(call); }
    auto pending = forget_shared_signin();
    auto result = co_await std::move(pending);
    answer(resolver, result);
}

fw::rt::Task<void> velun_signin_forget_here(fw::Invoke call) {
    const fw::Window& window = call.message.window;
    if (!is_own_panel_page(window, call.acl)) {
        call.resolver.reject("no");
        co_return;
    }
    auto pending = forget_shared_signin();
    auto result = co_await std::move(pending);
    if (!result) {
        call.resolver.reject(std::move(result).error());
        co_return;
    }
    // This shell's own sign-out is not one made elsewhere.
    LAST_SEEN_SIGNOUT.exchange(read_signed_out_at(signin_state_dir()));
    signin_log("forget: this app clears its cookies now");
    (void)window.clear_all_browsing_data();
    if (auto start = fw::Url::parse(settings::PANEL_START_URL)) (void)window.navigate(*start);
    call.resolver.resolve(*result);
}

}  // namespace velun
