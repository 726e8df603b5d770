#include "support/signin_jobs.hpp"

#include <gtest/gtest.h>

#include "signin_context.hpp"
#include "signin_state.hpp"
#include "signin_vault.hpp"

namespace velun::test {

std::string describe(const fw::Result<bool>& r) {
    return r ? (*r ? "true" : "false") : "error " + r.error();
}

std::optional<SharedRecord> stored_record() {
    SigninContext ctx{default_vault_slot(), {}, SIGNIN_LOCK_WAIT, nullptr};
    auto r = read_shared_record(ctx);
    EXPECT_TRUE(r);
    return r ? *r : std::nullopt;
}

}  // namespace velun::test
