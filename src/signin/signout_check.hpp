// Notices a sign-out made by another shell through the stamp of the state directory.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "framework/app.hpp"

namespace velun {

// The stamp of the state directory when it is newer than the last one acted on, recorded as
// acted on; none otherwise.
std::optional<std::int64_t> take_newer_signout_stamp();

// Clears the window and, once its data is gone, sends it to `start_url` when the stamp is
// newer than the last one acted on. Answers whether watching should go on: false once the
// window is gone.
bool check_signed_out_elsewhere(const fw::Window& window, const std::string& start_url);

}  // namespace velun
