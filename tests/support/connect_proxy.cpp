/*
 * Runs a loopback CONNECT proxy on threads: one accepts, and one per connection reads the request
 * head, logs its first line and acts on a copy of the current answer. Waits for input are short
 * polls, so that the stop flag is noticed without closing a socket under a thread. One mutex
 * guards the answer, the logged lines and the thread list, and is not held during network calls. A
 * changed answer reaches only connections whose head has not been handled yet. The port, and with
 * it the URL, is known once start has returned.
 */
#include "support/connect_proxy.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace velun::test {
namespace {

constexpr int POLL_MS = 100;  // how soon a stop is noticed
constexpr std::size_t MAX_HEAD = 16 * 1024;

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into a false
// return where SIGPIPE would kill the test process.
bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

int connect_loopback(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

const char* reason(int status) {
    switch (status) {
        case 200:
            return "Connection established";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 407:
            return "Proxy Authentication Required";
        case 502:
            return "Bad Gateway";
        default:
            return "Refused";
    }
}

// Only heads other than 200 carry a length: after a 200 to CONNECT the next byte already belongs
// to the tunnel. The refusal page used below is 40 bytes long, so its head says Content-Length:
// 40.
std::string status_head(int status, const std::vector<std::pair<std::string, std::string>>& headers,
                        std::string_view body) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    for (const auto& [k, v] : headers) head += k + ": " + v + "\r\n";
    if (status != 200) {
        head += "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n";
    }
    head += "\r\n";
    head.append(body);
    return head;
}

}  // namespace

struct ConnectProxy::Impl {
    int listen_fd = -1;
    int port = 0;
    std::atomic<bool> stopping{false};
    std::thread acceptor;

    mutable std::mutex mu;
    ProxyAnswer answer;
    std::vector<std::string> lines;
    std::vector<std::thread> connections;

    // Waits until fd is readable; false when the proxy stops first.
    bool wait_readable(int fd) {
        pollfd p{fd, POLLIN, 0};
        while (!stopping) {
            int r = ::poll(&p, 1, POLL_MS);
            if (r > 0) return true;
            if (r < 0 && errno != EINTR) return false;
        }
        return false;
    }

    void accept_loop() {
        while (wait_readable(listen_fd)) {
            int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard<std::mutex> lock(mu);
            // The thread owns the client socket and closes it after serve, whichever way that
            // returns. Finished threads stay in the list until stop joins them.
            connections.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
            });
        }
    }

    void serve(int fd) {
        std::string head;
        char buf[4096];
        std::size_t end = std::string::npos;
        // Searching the whole head again finds an end that was split across two reads. Without an
        // end, reading stops once 16384 bytes are in, at most 20479 as the last read adds up to
        // 4096, and the request is still logged and answered.
        while (end == std::string::npos && head.size() < MAX_HEAD) {
            if (!wait_readable(fd)) return;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return;
            head.append(buf, static_cast<std::size_t>(n));
            end = head.find("\r\n\r\n");
        }
        ProxyAnswer a;
        {
            std::lock_guard<std::mutex> lock(mu);
            lines.push_back(head.substr(0, head.find("\r\n")));
            a = answer;
        }
        switch (a.kind) {
            case ProxyAnswer::Kind::CloseEarly:
                return;
            case ProxyAnswer::Kind::Refuse:
                (void)send_all(fd, status_head(a.status, a.headers,
                                               "<html><body>tunnel refused</body></html>"));
                return;
            case ProxyAnswer::Kind::BrokenTunnel:
                (void)send_all(fd, status_head(200, a.headers, ""));
                return;
            case ProxyAnswer::Kind::Tunnel:
                break;
        }
        // Connecting upstream before sending the 200 leaves room to answer 502 when nothing
        // listens on the port.
        int up = connect_loopback(a.tunnel_port);
        if (up < 0) {
            (void)send_all(fd, status_head(502, {}, "no upstream"));
            return;
        }
        // Bytes that came in behind the head, such as the start of a TLS handshake, belong to the
        // tunnel; dropping them would stall it.
        std::string early = end == std::string::npos ? std::string() : head.substr(end + 4);
        if (send_all(fd, status_head(200, a.headers, "")) && send_all(up, early)) relay(fd, up);
        ::close(up);
    }

    // Copies bytes both ways until either side closes or the proxy stops.
    void relay(int client, int upstream) {
        pollfd p[2] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}};
        char buf[16384];
        while (!stopping) {
            int r = ::poll(p, 2, POLL_MS);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return;
            for (int i = 0; i < 2; ++i) {
                if (p[i].revents == 0) continue;
                ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                if (n <= 0) return;
                if (!send_all(p[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n))))
                    return;
            }
        }
    }
};

ConnectProxy::ConnectProxy() : impl_(std::make_unique<Impl>()) {}

ConnectProxy::~ConnectProxy() {
    stop();
}

int ConnectProxy::start() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("connect proxy: no socket");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, so the kernel picks a free one, and getsockname writes
    // the choice back into a.
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("connect proxy: cannot listen");
    }
    impl_->listen_fd = fd;
    impl_->port = ntohs(a.sin_port);
    // Started last, because the loop reads listen_fd. An object is good for one start, as stop
    // leaves the stopping flag set.
    impl_->acceptor = std::thread([this] { impl_->accept_loop(); });
    return impl_->port;
}

void ConnectProxy::stop() {
    impl_->stopping = true;
    // With the acceptor gone no connection can be added, and the listening socket is no longer in
    // use when it is closed below. A second call, as from the destructor, finds nothing left to
    // do.
    if (impl_->acceptor.joinable()) impl_->acceptor.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        connections.swap(impl_->connections);
    }
    // Joined without the mutex, because serve needs it to log a request and could not finish
    // otherwise.
    for (auto& t : connections) t.join();
    if (impl_->listen_fd >= 0) ::close(impl_->listen_fd);
    impl_->listen_fd = -1;
}

std::string ConnectProxy::url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void ConnectProxy::set_answer(ProxyAnswer answer) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->answer = std::move(answer);
}

std::vector<std::string> ConnectProxy::request_lines() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->lines;
}

void ConnectProxy::clear_requests() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->lines.clear();
}

}  // namespace velun::test
