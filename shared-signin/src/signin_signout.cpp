#include "signin_signout.hpp"

#include <algorithm>

#include "signin_state.hpp"

namespace velun {

std::int64_t next_signout_stamp(std::int64_t now, std::int64_t stored) {
    // stored + 1 in two's complement: the largest value wraps to the smallest.
    auto bumped = static_cast<std::int64_t>(static_cast<std::uint64_t>(stored) + 1u);
    return std::max(now, bumped);
}

fw::Result<bool, SigninError> sign_out_everywhere(const SigninContext& ctx) {
    // The lock's handle releases it on every path out.
    auto lock = acquire_device_lock(ctx.state_dir, ctx.lock_wait);
    if (!lock) return fw::fail(SigninError::busy());

    auto stored = read_shared_record(ctx);
    if (!stored) return fw::fail(SigninError::no_vault());
    const bool had_record = stored->has_value();
    if (had_record) send_logout(*ctx.http, (**stored).refresh_token);
    // Also an item that is present but unusable goes.
    if (!vault_forget(ctx.slot)) return fw::fail(SigninError::no_vault());

    std::int64_t stamp = next_signout_stamp(now_millis(), read_signed_out_at(ctx.state_dir));
    (void)write_signed_out_at(ctx.state_dir, stamp);
    return had_record;
}

}  // namespace velun
