// Argument readers the built-in groups share beyond framework/args.hpp: booleans, arrays,
// objects, resource ids, byte arrays and the window a call is about. Errors use the same
// page-facing form as args.hpp: "invalid args `KEY` for command `CMD`: REASON".
#pragma once
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework-internal/internal.hpp"
#include "framework/args.hpp"

namespace fw::plugin {

inline std::string bad_arg(const Invoke& call, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + call.message.command +
           "`: " + std::string(reason);
}

// The value under `key`; null when absent or JSON null (a non-object payload has no keys).
inline Result<const json*> arg_value(const Invoke& call, std::string_view key) {
    const auto* obj = std::get_if<json>(&call.message.payload);
    if (!obj)
        return fail(bad_arg(call, key,
                            "command " + call.message.command + " expected a value for key " +
                                std::string(key) + " but the IPC call used a bytes payload"));
    if (!obj->is_object()) return static_cast<const json*>(nullptr);
    auto it = obj->find(key);
    if (it == obj->end() || it->is_null()) return static_cast<const json*>(nullptr);
    return &*it;
}

inline std::string missing_key(const Invoke& call, std::string_view key) {
    return bad_arg(call, key,
                   "command " + call.message.command + " missing required key " + std::string(key));
}

inline Result<const json*> arg_required(const Invoke& call, std::string_view key) {
    auto v = arg_value(call, key);
    if (!v) return v;
    if (!*v) return fail(missing_key(call, key));
    return v;
}

// A non-negative whole number, required; type errors as arg_opt_u64 words them.
inline Result<std::uint64_t> arg_u64(const Invoke& call, std::string_view key) {
    auto v = arg_opt_u64(call, key);
    if (!v) return fail(std::move(v).error());
    if (!*v) return fail(missing_key(call, key));
    return **v;
}

inline Result<bool> arg_bool(const Invoke& call, std::string_view key) {
    auto v = arg_required(call, key);
    if (!v) return fail(std::move(v).error());
    if (!(*v)->is_boolean()) return fail(bad_arg(call, key, "expected a boolean"));
    return (*v)->get<bool>();
}

inline std::optional<std::uint32_t> as_rid(const json& v) {
    if (!v.is_number_unsigned() && !v.is_number_integer()) return std::nullopt;
    auto n = v.get<std::int64_t>();
    if (n <= 0 || n > 0xffffffffLL) return std::nullopt;
    return std::uint32_t(n);
}

// A resource id: a positive whole number.
inline Result<std::uint32_t> arg_rid(const Invoke& call, std::string_view key = "rid") {
    auto v = arg_required(call, key);
    if (!v) return fail(std::move(v).error());
    auto rid = as_rid(**v);
    if (!rid) return fail(bad_arg(call, key, "expected a resource id (a positive integer)"));
    return *rid;
}

// A finite number, required.
inline Result<double> arg_number(const Invoke& call, std::string_view key) {
    auto v = arg_required(call, key);
    if (!v) return fail(std::move(v).error());
    if (!(*v)->is_number() || !std::isfinite((*v)->get<double>()))
        return fail(bad_arg(call, key, "expected a number"));
    return (*v)->get<double>();
}

// Bytes as a JSON array of whole numbers from 0 to 255.
inline Result<std::vector<std::uint8_t>> arg_bytes(const Invoke& call, std::string_view key) {
    auto v = arg_required(call, key);
    if (!v) return fail(std::move(v).error());
    const json& a = **v;
    if (!a.is_array())
        return fail(bad_arg(call, key, "expected an array of byte values (0 to 255)"));
    std::vector<std::uint8_t> out;
    out.reserve(a.size());
    for (const auto& e : a) {
        if (!(e.is_number_unsigned() || e.is_number_integer()) || e.get<std::int64_t>() < 0 ||
            e.get<std::int64_t>() > 255)
            return fail(bad_arg(call, key, "expected an array of byte values (0 to 255)"));
        out.push_back(std::uint8_t(e.get<std::int64_t>()));
    }
    return out;
}

// The window a call is about: the one named by the optional "label", else the caller's.
inline Result<Window> arg_window(const Invoke& call) {
    auto label = arg_opt_text(call, "label");
    if (!label) return fail(std::move(label).error());
    if (!*label) return call.message.window;
    auto w = call.message.app().get_window(**label);
    if (!w) return fail(WINDOW_NOT_FOUND);
    return *w;
}

}  // namespace fw::plugin
