// Any input either fails or parses to a URL whose serialisation parses back to itself and is
// made of the URL's own parts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/url.hpp"
#include "fuzz_check.hpp"

namespace {

// The serialisation rebuilt from the parts the URL answers.
std::string recompose(const fw::Url& url) {
    std::string out = std::string(url.scheme()) + ":";
    if (url.has_host()) {
        out += "//";
        if (!url.username().empty() || !url.password().empty()) {
            out += url.username();
            if (!url.password().empty()) out += ":" + std::string(url.password());
            out += "@";
        }
        out += url.host();
        if (url.port()) out += ":" + std::to_string(*url.port());
    } else if (url.path().starts_with("//")) {
        // Without a host, a path starting with "//" would read back as one.
        out += "/.";
    }
    out += url.path();
    if (url.query()) out += "?" + std::string(*url.query());
    if (url.fragment()) out += "#" + std::string(*url.fragment());
    return out;
}

}  // namespace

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
    FUZZ_CHECK(recompose(*url) == url->href());

    const std::string origin = url->origin();
    if (url->is_special() && url->scheme() != "file" && url->username().empty() &&
        url->password().empty())
        FUZZ_CHECK(url->href().starts_with(origin + "/"));
    return 0;
}
