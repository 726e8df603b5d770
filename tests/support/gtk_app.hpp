// Helpers for tests that run the window layer in-process on a real display.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/app.hpp"

namespace velun::gtktest {

// Brotli-compresses each page (key "/name.html" -> text) into an asset table whose bytes
// live as long as the process.
fw::AssetTable make_assets(const std::map<std::string, std::string>& pages);

// A context named "Velun-test" (product and package) at `version`, with `identifier` and
// `pages` as its assets (see make_assets).
fw::AppContext test_app_context(const std::string& version, const std::string& identifier,
                                const std::map<std::string, std::string>& pages);

// A grant for app-local pages in windows whose labels match `windows`.
fw::CommandGrant app_local_grant(std::vector<std::string> windows);

// Runs the main loop; ends it with status 124 (and a note on stderr) after `limit`.
int run_with_timeout(fw::App& app, std::chrono::seconds limit);

// Polls `cond` on the calling (worker) thread until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& cond,
                std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

// Saves a screenshot of the whole display into the build folder; answers the path.
std::string screenshot(const std::string& name);

}  // namespace velun::gtktest
