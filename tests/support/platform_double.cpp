/*
 * Runs an HTTPS server on its own thread, logs the requests and answers them from a table of
 * handlers keyed by path. The registered methods all lead to Impl::serve, which records the
 * request, looks up the handler and turns its Reply into a response, possibly a stalled one. The
 * serving threads and the test share the table, the log and the stopping flag under one mutex.
 * Once set, that flag is not cleared, so a stopped double no longer stalls.
 */
#include "support/platform_double.hpp"

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace velun::test {
namespace {

// Sizes are compared first because std::equal reads as many characters from b as a has. The casts
// are needed since std::tolower is undefined for negative char values.
bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

// The multimap orders names by case, so find("cookie") would miss "Cookie"; hence the scan.
std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
        if (same_name(k, name)) return v;
    }
    return {};
}

bool RecordedRequest::has_header(const std::string& name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [&](const auto& kv) { return same_name(kv.first, name); });
}

struct PlatformDouble::Impl {
    httplib::SSLServer server;
    std::thread thread;
    int port = 0;

    mutable std::mutex mu;
    std::condition_variable released;
    bool stopping = false;
    std::map<std::string, Handler> routes;
    std::vector<RecordedRequest> log;

    Impl(const TestCa& ca) : server(ca.server_cert.c_str(), ca.server_key.c_str()) {}

    // Holds a stalled reply until the double stops (or a minute has passed).
    void stall() {
        // The wait gives up mu, so other requests and stop() can go on. If stopping is already
        // set, it returns at once.
        std::unique_lock<std::mutex> lock(mu);
        released.wait_for(lock, std::chrono::seconds(60), [&] { return stopping; });
    }

    void serve(const httplib::Request& req, httplib::Response& res) {
        RecordedRequest rec;
        rec.method = req.method;
        rec.path = req.path;
        rec.target = req.target;
        rec.body = req.body;
        for (const auto& [k, v] : req.headers) rec.headers.emplace(k, v);
        Handler handler;
        {
            // Logging comes before the handler runs, so a test can see a request whose reply is
            // still stalled. The handler is copied out so that it runs without mu and may itself
            // call set_reply() or requests(), which lock it.
            std::lock_guard<std::mutex> lock(mu);
            log.push_back(rec);
            auto it = routes.find(req.path);
            if (it != routes.end()) handler = it->second;
        }
        Reply reply;
        if (handler) {
            reply = handler(rec);
        } else {
            reply.status = 404;
            reply.body = R"({"error":"not found"})";
        }
        if (reply.stall == Reply::Stall::Head) {
            stall();
            res.status = 503;
            return;
        }
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers) res.set_header(k, v);
        if (reply.stall == Reply::Stall::Body) {
            // An empty body becomes 64 spaces so that there is a half to send: 32 bytes go out
            // under an announced length of 64.
            std::string body = reply.body.empty() ? std::string(64, ' ') : reply.body;
            // httplib calls the provider after serve() has returned, so body is captured by value.
            // With 64 bytes, the second call comes at offset 32, waits, and returns false to break
            // off the transfer.
            res.set_content_provider(body.size(), reply.content_type,
                                     [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             sink.write(body.data(), body.size() / 2);
                                             return true;
                                         }
                                         stall();
                                         return false;
                                     });
            return;
        }
        res.set_content(reply.body, reply.content_type);
    }
};

PlatformDouble::PlatformDouble(const TestCa& ca) : impl_(std::make_unique<Impl>(ca)) {
    if (!impl_->server.is_valid()) throw std::runtime_error("platform double: bad certificate");
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        impl_->serve(req, res);
    };
    // The pattern takes in every path; serve() does the exact lookup and the 404 itself.
    const char* any = R"(/.*)";
    impl_->server.Get(any, handler);
    impl_->server.Post(any, handler);
    impl_->server.Put(any, handler);
    impl_->server.Patch(any, handler);
    impl_->server.Delete(any, handler);
    impl_->server.Options(any, handler);
}

PlatformDouble::~PlatformDouble() {
    stop();
}

int PlatformDouble::start(int port, const std::string& host) {
    if (port == 0) {
        port = impl_->server.bind_to_any_port(host);
        if (port <= 0) throw std::runtime_error("platform double: cannot bind");
    } else if (!impl_->server.bind_to_port(host, port)) {
        throw std::runtime_error("platform double: cannot bind port " + std::to_string(port));
    }
    impl_->port = port;
    // The port is bound before the thread starts, so a bind failure is thrown to the caller.
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!impl_->server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            stop();
            throw std::runtime_error("platform double: the server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return port;
}

// Setting the flag under mu keeps a reply that is about to wait from missing the wake-up. Waking
// comes before the join, because the listening thread waits for its workers, which could otherwise
// stall for up to 60 seconds. A second call, such as the destructor's, finds no thread to join.
void PlatformDouble::stop() {
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        impl_->stopping = true;
    }
    impl_->released.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

int PlatformDouble::port() const {
    return impl_->port;
}

void PlatformDouble::set_reply(const std::string& path, Reply reply) {
    set_handler(path, [reply](const RecordedRequest&) { return reply; });
}

void PlatformDouble::set_handler(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->routes[path] = std::move(handler);
}

void PlatformDouble::clear_replies() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->routes.clear();
}

std::vector<RecordedRequest> PlatformDouble::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Answers a copy, since serving threads may append as soon as the lock is released.
    return impl_->log;
}

std::vector<RecordedRequest> PlatformDouble::requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    std::vector<RecordedRequest> out;
    for (const auto& r : impl_->log) {
        if (r.path == path) out.push_back(r);
    }
    return out;
}

void PlatformDouble::clear_requests() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->log.clear();
}

}  // namespace velun::test
