// The application context handed to the framework: identity, icon, page, page API and the
// resolved access-control data.
#pragma once
#include <string_view>

#include "framework/context.hpp"

namespace velun {

// The embedded assets: "/index.html" as brotli bytes.
fw::AssetTable embedded_asset_table();

// The exit status of a process that could not build its context.
inline constexpr int CONTEXT_FAILURE_STATUS = 101;

// The complete context from the built-in data. An internal failure (built-in data that does
// not resolve) writes one diagnostic line and ends the process with CONTEXT_FAILURE_STATUS.
fw::AppContext generate_app_context(fw::AssetTable assets);

// generate_app_context with the embedded assets, on a thread of its own whose stack is a fixed
// 8 MiB (whatever limit the main thread was started with), awaited at once. A thread that
// cannot start ends the process with CONTEXT_FAILURE_STATUS.
fw::AppContext context_on_big_stack();

// What the context is resolved from; generate_app_context uses the built-in values.
struct ContextSources {
    std::string_view version;
    std::string_view permissions_json;   // the shell's commands
    std::string_view core_plugins_json;  // the core plugins' commands and default sets
    std::string_view access_json;        // the one access grant
};
fw::AppContext build_app_context(const ContextSources& sources, fw::AssetTable assets);

}  // namespace velun
