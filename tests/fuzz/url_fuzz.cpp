// Any input either fails or parses to a URL whose serialisation parses back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "framework/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto url = fw::Url::parse(input);
    if (!url) return 0;
    const auto again = fw::Url::parse(url->href());
    if (!again || again->href() != url->href() || again->host() != url->host() ||
        again->path() != url->path() || again->port() != url->port()) {
        std::fprintf(stderr, "not a fixed point: %s -> %s\n", url->href().c_str(),
                     again ? again->href().c_str() : "(fails)");
        std::abort();
    }
    (void)url->origin();
    return 0;
}
