#include "main/start_url.hpp"

#include <velun/settings.hpp>

#include "framework/url.hpp"
#include "main/own_page.hpp"

namespace velun {

std::string choose_start_url(const std::vector<std::string>& args) {
    std::string fallback(settings::PANEL_START_URL);
    if (args.size() < 2) return fallback;
    const std::string& candidate = args[1];
    auto url = fw::Url::parse(candidate);
    auto panel = fw::Url::parse(fallback);
    if (!url || !panel) return fallback;
    if (!is_https_on_host_of(*url, *panel)) return fallback;
    // Passed on as typed, not in the parser's normalised form.
    return candidate;
}

}  // namespace velun
