// WHATWG URL parsing and serialisation for absolute URLs.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/result.hpp"

namespace fw {

// The port a special scheme implies (none for "file" and non-special schemes).
std::optional<std::uint16_t> default_port(std::string_view scheme);

class Url {
  public:
    // Parses an absolute URL (no base). The error is a short description.
    static Result<Url> parse(std::string_view input);

    const std::string& href() const { return href_; }    // the serialisation
    std::string_view scheme() const { return scheme_; }  // lower case, without ':'
    std::string_view username() const { return username_; }
    std::string_view password() const { return password_; }
    bool has_host() const { return has_host_; }
    std::string_view host() const { return host_; }  // serialised host, "" when there is none
    std::optional<std::uint16_t> port() const { return port_; }  // absent when default
    std::string_view path() const { return path_; }
    std::optional<std::string_view> query() const {  // without '?'
        return has_query_ ? std::optional<std::string_view>(query_) : std::nullopt;
    }
    std::optional<std::string_view> fragment() const {  // without '#'
        return has_fragment_ ? std::optional<std::string_view>(fragment_) : std::nullopt;
    }
    bool is_special() const { return special_; }
    // "scheme://host[:port]" for http(s)/ws(s)/ftp, that of the inner URL for a blob: URL
    // wrapping an http(s) one, "null" for every other URL.
    std::string origin() const;

    friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

  private:
    std::string href_, scheme_, username_, password_, host_, path_, query_, fragment_;
    std::optional<std::uint16_t> port_;
    bool has_host_ = false, has_query_ = false, has_fragment_ = false, special_ = false;
    friend class UrlParser;
};

}  // namespace fw
