#include "framework/payload.hpp"

#include <simdjson.h>

#include <cstdint>
#include <string>

namespace fw {

namespace {

namespace dom = simdjson::dom;

// Numbers keep the kinds json::parse gives them: a non-negative integer is unsigned, but "-0"
// is a signed zero there, and the SIMD parser cannot tell it from "0": `saw_zero` lets the
// caller decide that case by the text.
json to_json(dom::element e, bool& saw_zero) {
    switch (e.type()) {
        case dom::element_type::ARRAY: {
            json out = json::array();
            for (dom::element item : dom::array(e)) out.push_back(to_json(item, saw_zero));
            return out;
        }
        case dom::element_type::OBJECT: {
            json out = json::object();
            // A repeated key keeps its last value, as json::parse does.
            for (dom::key_value_pair field : dom::object(e))
                out[std::string(field.key)] = to_json(field.value, saw_zero);
            return out;
        }
        case dom::element_type::INT64: {
            const std::int64_t v = int64_t(e);
            if (v == 0) saw_zero = true;
            return v >= 0 ? json(std::uint64_t(v)) : json(v);
        }
        case dom::element_type::UINT64:
            return json(std::uint64_t(e));
        case dom::element_type::DOUBLE:
            return json(double(e));
        case dom::element_type::STRING:
            return json(std::string(std::string_view(e)));
        case dom::element_type::BOOL:
            return json(bool(e));
        case dom::element_type::NULL_VALUE:
            break;
    }
    return json(nullptr);
}

// Small argument texts, the usual case, reuse one parser per thread; a large one gets its own,
// so that no thread keeps megabytes of parser buffers after one big call.
constexpr std::size_t KEPT_PARSER_LIMIT = 64 * 1024;

}  // namespace

std::optional<json> parse_payload_json(std::string_view text) {
    thread_local dom::parser kept;
    dom::parser own;
    dom::parser& parser = text.size() <= KEPT_PARSER_LIMIT ? kept : own;
    dom::element root;
    if (parser.parse(text.data(), text.size(), true).get(root) == simdjson::SUCCESS) {
        bool saw_zero = false;
        json out = to_json(root, saw_zero);
        if (!saw_zero || text.find("-0") == std::string_view::npos) return out;
    }
    // What the SIMD parser refuses (very large integers, deep nesting, a byte-order mark, or
    // text that is not JSON), and a zero that may be "-0", is decided by the reference reader.
    json parsed = json::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
}

}  // namespace fw
