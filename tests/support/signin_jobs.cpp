/*
 * Puts a job's result into words and seeds or reads the default vault slot for sign-in tests,
 * reporting failures through gtest.
 */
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

void store_valid_record() {
    auto record = shared_record_new("user-7", "refresh-token-0123456789");
    // ASSERT_TRUE leaves only this helper, so the calling test runs on.
    ASSERT_TRUE(record);
    ASSERT_TRUE(vault_store(default_vault_slot(), shared_record_to_json(*record)));
}

}  // namespace velun::test
