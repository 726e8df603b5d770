// What the sign-in tests put in and read back: a job's answer as one word, and the record in
// the default vault slot.
#pragma once
#include <optional>
#include <string>

#include "framework/result.hpp"
#include "signin_record.hpp"

namespace velun::test {

// "true", "false", or "error " and the status word.
std::string describe(const fw::Result<bool>& r);

// The record stored in the default slot, nullopt when there is none; a failed read also
// fails the test.
std::optional<SharedRecord> stored_record();

// Stores a valid record (user "user-7") in the default slot; a failure fails the test.
void store_valid_record();

}  // namespace velun::test
