// A small HTTP proxy on loopback, as a user's machine may have one in https_proxy: it answers
// each CONNECT as told (refuse, close, or tunnel to a local port) and records the request
// lines it got.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velun::test {

struct ProxyAnswer {
    enum class Kind {
        Refuse,        // `status` with a small HTML body, then close
        CloseEarly,    // reads the request and closes without a word
        BrokenTunnel,  // 200, then closes at once
        Tunnel,        // 200, then relays bytes to 127.0.0.1:`tunnel_port`
    };
    Kind kind = Kind::Tunnel;
    int status = 403;
    std::vector<std::pair<std::string, std::string>> headers = {};
    int tunnel_port = 0;
};

class ConnectProxy {
  public:
    ConnectProxy();
    ~ConnectProxy();  // stops
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    // Listens on a free loopback port and answers it. Throws std::runtime_error on failure.
    int start();
    void stop();
    // "http://127.0.0.1:PORT", the form https_proxy takes.
    std::string url() const;

    void set_answer(ProxyAnswer answer);
    // The first line of every request, such as "CONNECT care.velun.test:443 HTTP/1.1".
    std::vector<std::string> request_lines() const;
    void clear_requests();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velun::test
