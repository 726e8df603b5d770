// WHATWG URL parsing and serialisation for absolute URLs.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace fw {

class Url {
public:
    // Parses an absolute URL (no base). The error is a short description.
    static Result<Url> parse(std::string_view input);

    const std::string& href() const { return href_; }  // the serialisation
    std::string_view scheme() const;                    // lower case, without ':'
    std::string_view username() const;
    std::string_view password() const;
    bool has_host() const { return has_host_; }
    std::string_view host() const;            // serialised host, "" when there is none
    std::optional<std::uint16_t> port() const { return port_; }  // absent when default
    std::string_view path() const;
    std::optional<std::string_view> query() const;     // without '?'
    std::optional<std::string_view> fragment() const;  // without '#'
    bool is_special() const { return special_; }
    // "scheme://host[:port]" for http(s)/ws(s)/ftp, "null" for every other URL.
    std::string origin() const;

    friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

private:
    std::string href_;
    // Offsets into href_ of each component; the parser fills them.
    std::uint32_t scheme_end_ = 0, username_begin_ = 0, username_end_ = 0, password_begin_ = 0,
                  password_end_ = 0, host_begin_ = 0, host_end_ = 0, path_begin_ = 0,
                  path_end_ = 0, query_begin_ = 0, query_end_ = 0, fragment_begin_ = 0;
    std::optional<std::uint16_t> port_;
    bool has_host_ = false, has_query_ = false, has_fragment_ = false, special_ = false;
    friend class UrlParser;
};

}  // namespace fw
