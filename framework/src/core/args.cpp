/*
 * Reads named arguments out of the payload of a command call and words the error when one is
 * missing or has the wrong type. The public readers go through lookup(), which tells a bytes
 * payload (an error) from an absent key (a null pointer). The required readers refuse an absent
 * key, while the optional ones return an empty optional for it and for an explicit null. Pointers
 * passed between the helpers lead into the call's own payload, so the call must outlive them.
 */
#include "framework/args.hpp"

namespace fw {

namespace {

std::string arg_error(const Invoke& call, std::string_view key, const std::string& reason) {
    return "invalid args `" + std::string(key) + "` for command `" + call.message.command +
           "`: " + reason;
}

std::string dump(const json& v) {
    // Page strings may hold anything; never let the description itself fail.
    return v.dump(-1, ' ', false, json::error_handler_t::replace);
}

// The value the page sent, described the way a JSON reader reports a mismatch.
std::string unexpected(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return "boolean `" + dump(v) + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + dump(v) + "`";
        case json::value_t::number_float:
            return "floating point `" + dump(v) + "`";
        // dump() already puts quotes around a string, so it gets no backticks.
        case json::value_t::string:
            return "string " + dump(v);
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        case json::value_t::binary:
            return "byte array";
        case json::value_t::discarded:
            break;
    }
    return "value";
}

std::string type_reason(const json& v, std::string_view expected) {
    return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

// The value under `key`, nullptr when the key is absent (a non-object payload has no keys),
// or the byte-payload failure.
Result<const json*> lookup(const Invoke& call, std::string_view key) {
    const auto* value = std::get_if<json>(&call.message.payload);
    if (value == nullptr)
        return fail(arg_error(call, key,
                              "command " + call.message.command + " expected a value for key " +
                                  std::string(key) + " but the IPC call used a bytes payload"));
    // The cast makes this a successful result holding a null pointer, which callers must test
    // separately from failure.
    if (!value->is_object()) return static_cast<const json*>(nullptr);
    auto it = value->find(key);
    if (it == value->end()) return static_cast<const json*>(nullptr);
    return &*it;
}

// The string under a required `key`, or its argument error.
Result<const std::string*> required_text(const Invoke& call, std::string_view key) {
    auto found = lookup(call, key);
    if (!found) return fail(std::move(found).error());
    const json* v = *found;
    // Only an absent key counts as missing. An explicit null goes on to the type check and is
    // reported as "invalid type: null, expected a string".
    if (v == nullptr)
        return fail(arg_error(
            call, key,
            "command " + call.message.command + " missing required key " + std::string(key)));
    if (!v->is_string()) return fail(arg_error(call, key, type_reason(*v, "a string")));
    return v->get_ptr<const std::string*>();
}

}  // namespace

Result<std::string> arg_text(const Invoke& call, std::string_view key) {
    auto text = required_text(call, key);
    if (!text) return fail(std::move(text).error());
    return std::string(**text);
}

// Avoids copying a large text by moving it out of the payload. The key stays behind with a
// moved-from string, so read each such argument only once.
Result<std::string> take_arg_text(Invoke& call, std::string_view key) {
    auto text = required_text(call, key);
    if (!text) return fail(std::move(text).error());
    // The call is ours and not const, so neither is the string inside its payload.
    return std::move(*const_cast<std::string*>(*text));
}

Result<std::optional<std::string>> arg_opt_text(const Invoke& call, std::string_view key) {
    auto found = lookup(call, key);
    if (!found) return fail(std::move(found).error());
    const json* v = *found;
    if (v == nullptr || v->is_null()) return std::optional<std::string>{};
    if (!v->is_string()) return fail(arg_error(call, key, type_reason(*v, "a string")));
    return std::optional<std::string>{v->get<std::string>()};
}

Result<std::optional<double>> arg_opt_number(const Invoke& call, std::string_view key) {
    auto found = lookup(call, key);
    if (!found) return fail(std::move(found).error());
    const json* v = *found;
    if (v == nullptr || v->is_null()) return std::optional<double>{};
    if (!v->is_number()) return fail(arg_error(call, key, type_reason(*v, "a number")));
    // Integers are accepted as well, but beyond 2^53 they may be rounded to the nearest double.
    return std::optional<double>{v->get<double>()};
}

Result<std::optional<std::uint64_t>> arg_opt_u64(const Invoke& call, std::string_view key) {
    auto found = lookup(call, key);
    if (!found) return fail(std::move(found).error());
    const json* v = *found;
    if (v == nullptr || v->is_null()) return std::optional<std::uint64_t>{};
    // Must come before the signed test, which is also true for unsigned values: 2^63 read as a
    // signed integer would turn negative and be refused.
    if (v->is_number_unsigned()) return std::optional<std::uint64_t>{v->get<std::uint64_t>()};
    if (v->is_number_integer()) {
        auto n = v->get<std::int64_t>();
        // Signed values can still be non-negative, for example the zero that "-0" parses to. A -1
        // falls through to the "invalid value" error.
        if (n >= 0) return std::optional<std::uint64_t>{static_cast<std::uint64_t>(n)};
        return fail(arg_error(
            call, key,
            "invalid value: integer `" + dump(*v) + "`, expected a non-negative integer"));
    }
    // Floating-point numbers end up here even when whole, so 3.0 is refused.
    return fail(arg_error(call, key, type_reason(*v, "a non-negative integer")));
}

}  // namespace fw
