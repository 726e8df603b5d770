// The platform's sign-in API over HTTPS (libcurl with OpenSSL and the system CA store).
#pragma once
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/result.hpp"
#include "signin_error.hpp"
#include "signin_secret.hpp"

namespace velun {

// Far above any reply of the sign-in API; a longer body counts as unreadable.
inline constexpr std::size_t MAX_REPLY_BODY = std::size_t{1} << 20;

struct HttpReply {
    long status = 0;
    SecretString body;
    bool body_read = false;  // the whole body arrived within its time-out
};

class HttpClient {
  public:
    struct Config {
        std::optional<std::chrono::milliseconds> connect_timeout;
        std::chrono::milliseconds request_timeout{30000};       // until the reply's head
        std::optional<std::chrono::milliseconds> body_timeout;  // none: within request_timeout
        std::string user_agent;                                 // empty: libcurl's none
    };

    explicit HttpClient(Config config) : config_(std::move(config)) {}
    const Config& config() const { return config_; }

    struct Header {
        std::string_view name;
        std::string_view value;
    };
    // POSTs a JSON body to PLATFORM_ORIGIN + path. None when no reply arrived. With
    // read_body false the transfer ends once the reply's head is in.
    std::optional<HttpReply> post_json(std::string_view path, std::string_view body,
                                       const std::vector<Header>& headers,
                                       bool read_body = true) const;

  private:
    Config config_;
};

using HttpClientHandle = std::shared_ptr<const HttpClient>;

// The sign-in client: 4 s to connect, 8 s for the reply, 8 s for its body, our user agent.
// Falls back to a plain client (30 s per request) when it cannot be built.
HttpClientHandle signin_http_client();

// Test builds only: trust another CA bundle and reach the origin at another address
// (libcurl's CONNECT_TO form "host:port:addr:port"). The product never calls this.
void set_http_test_route(std::string ca_bundle_path, std::string connect_to);

struct RefreshedTokens {
    SecretString token;
    SecretString refresh_token;
};

struct ClientSession {
    std::string user_id;
    SecretString token;
    SecretString refresh_token;
};

fw::Result<nlohmann::json, NetErrorKind> read_json_response(const HttpReply& reply);
fw::Result<RefreshedTokens, NetErrorKind> refresh_session(const HttpClient& http,
                                                          std::string_view refresh_token);
fw::Result<SecretString, NetErrorKind> request_ticket(const HttpClient& http,
                                                      std::string_view access_token);
fw::Result<ClientSession, NetErrorKind> redeem_client_session(const HttpClient& http,
                                                              std::string_view ticket);
// The sign-out request; its outcome is not looked at.
void send_logout(const HttpClient& http, std::string_view refresh_token);

}  // namespace velun
