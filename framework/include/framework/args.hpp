// Reading a page call's arguments by key. Errors are the full page-facing texts:
// "invalid args `KEY` for command `CMD`: REASON".
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.hpp"

namespace fw {

Result<std::string> arg_text(const Invoke& call, std::string_view key);
// The same, moving the text out of the payload instead of copying it (a body's argument can be
// megabytes); the key then holds an empty string. For a body that reads each key once.
Result<std::string> take_arg_text(Invoke& call, std::string_view key);
Result<std::optional<std::string>> arg_opt_text(const Invoke& call, std::string_view key);
Result<std::optional<double>> arg_opt_number(const Invoke& call, std::string_view key);
Result<std::optional<std::uint64_t>> arg_opt_u64(const Invoke& call, std::string_view key);

}  // namespace fw
