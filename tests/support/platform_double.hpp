// A local HTTPS stand-in for the platform: programmable replies per path, every request
// recorded. Used by the integration and end-to-end tests.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/test_ca.hpp"

namespace velun::test {

struct RecordedRequest {
    std::string method;
    std::string path;    // without the query
    std::string target;  // as sent: path and query
    std::multimap<std::string, std::string> headers;
    std::string body;

    // The first value of a header (case-insensitive name), "" when absent.
    std::string header(const std::string& name) const;
    bool has_header(const std::string& name) const;
};

struct Reply {
    enum class Stall {
        None,
        Head,  // never answers
        Body,  // sends the head and half the body, then nothing more
    };
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers = {};
    Stall stall = Stall::None;
};

class PlatformDouble {
  public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    // Serves with the server certificate of ca.
    explicit PlatformDouble(const TestCa& ca);
    ~PlatformDouble();
    PlatformDouble(const PlatformDouble&) = delete;
    PlatformDouble& operator=(const PlatformDouble&) = delete;

    // Listens on host:port (0: any free port; 443 works where the process may bind it) and
    // answers the port. Throws std::runtime_error when it cannot listen.
    int start(int port = 0, const std::string& host = "127.0.0.1");
    // Ends the server; stalled replies are let go first.
    void stop();
    int port() const;

    // The reply for every method on an exact path (no query); unknown paths answer 404.
    void set_reply(const std::string& path, Reply reply);
    void set_handler(const std::string& path, Handler handler);
    void clear_replies();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& path) const;
    void clear_requests();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The sign-in API's paths.
inline constexpr const char* REFRESH_PATH = "/api/auth/refresh";
inline constexpr const char* TICKET_PATH = "/api/sso/ticket";
inline constexpr const char* CLIENT_SESSION_PATH = "/api/sso/client-session";
inline constexpr const char* LOGOUT_PATH = "/api/auth/logout";
inline constexpr const char* SESSION_PATH = "/api/sso/session";

}  // namespace velun::test
