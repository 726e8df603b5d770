// The start-up sign-in: refresh the shared record and hand the session to the panel.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace velun {

enum class SigninStartOutcome : std::uint8_t { NoRecord, Refused, Offline, Busy, NoVault };

std::string_view start_outcome_word(SigninStartOutcome outcome);

// The URL to load: a hand-off URL after a refresh and a ticket, else the start URL.
// Writes one diagnostic line and stores the current stamp in LAST_SEEN_SIGNOUT.
std::string start_shared_session(std::string_view start_url);

}  // namespace velun
