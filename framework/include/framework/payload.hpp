// Reading the JSON text of a page call's arguments.
#pragma once
#include <optional>
#include <string_view>

#include "framework/app.hpp"

namespace fw {

// The arguments' JSON value, or nothing when the text is not JSON. Accepts exactly what
// json::parse accepts and gives the same value, at the speed of a SIMD parser: a page's
// argument can be megabytes of text, and a character-by-character parse was most of the cost
// of such a call.
std::optional<json> parse_payload_json(std::string_view text);

}  // namespace fw
