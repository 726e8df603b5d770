// Further panel windows opened by a page.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"
#include "framework/runtime.hpp"

namespace velun {

inline constexpr std::string_view DEFAULT_SECONDARY_LABEL = "velun-game";

// ASCII letters, digits, "_" and "-", at most 48 of them; "velun-game" when none is left.
std::string secondary_window_label(const std::optional<std::string>& wished);
// 1280 x 800 by default, held within 480 x 360 .. 7680 x 4320.
fw::LogicalSize secondary_window_size(std::optional<double> width, std::optional<double> height);
// The parsed page when it is https on the panel host, else the command's error text.
fw::Result<fw::Url> checked_secondary_url(std::string_view url);

fw::rt::Task<void> velun_open_window(fw::Invoke call);

}  // namespace velun
