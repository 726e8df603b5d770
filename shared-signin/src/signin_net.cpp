#include "signin_net.hpp"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <cstring>
#include <mutex>

#include "signin_text.hpp"
#include "velun/settings.hpp"

namespace velun {
namespace {

constexpr std::string_view USER_AGENT = "VelunDesktop-Signin/0.1.0";

struct TestRoute {
    std::mutex mu;
    std::string ca_bundle;
    std::string connect_to;
};

TestRoute& test_route() {
    static TestRoute route;
    return route;
}

bool curl_ready() {
    static const bool ready = [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return false;
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        return info != nullptr && (info->features & CURL_VERSION_SSL) != 0;
    }();
    return ready;
}

struct EasyFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Header lines may hold a bearer token: wipe them before they are freed.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() {
        for (curl_slist* p = list; p != nullptr; p = p->next) {
            if (p->data != nullptr) OPENSSL_cleanse(p->data, std::strlen(p->data));
        }
        curl_slist_free_all(list);
    }
    bool add(const char* line) {
        curl_slist* next = curl_slist_append(list, line);
        if (next == nullptr) return false;
        list = next;
        return true;
    }
};

// Bytes a header value may hold: no control character but the tab.
bool is_header_value(std::string_view v) {
    for (char ch : v) {
        auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
    }
    return true;
}

using Clock = std::chrono::steady_clock;

struct Transfer {
    CURL* easy = nullptr;
    const HttpClient::Config* config;
    bool read_body;
    Clock::time_point start;
    Clock::time_point head_done_at;
    bool head_done = false;
    long status = 0;
    SecretString body;
};

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * n);
    if (t->head_done || (line != "\r\n" && line != "\n")) return size * n;
    // Only the platform's own final head counts: libcurl reports a proxy's answer to the
    // tunnel request apart (CURLINFO_HTTP_CONNECTCODE), so a refused tunnel is never read as
    // the platform refusing us. 1xx heads are interim; trailers come after the head.
    long code = 0;
    if (curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code < 200) {
        return size * n;
    }
    t->status = code;
    t->head_done = true;
    t->head_done_at = Clock::now();
    bool success = code >= 200 && code <= 299;
    // A body that will not be judged is not waited for.
    if (!t->read_body || !success) return 0;
    return size * n;
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    // A longer body is not held in memory: ending the transfer leaves it unread.
    if (size * n > MAX_REPLY_BODY - t->body.size()) return 0;
    t->body.append(std::string_view(data, size * n));
    return size * n;
}

struct MultiFree {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// Drives one transfer, polling at most every 50 ms so that the reply's and the body's
// time-outs are kept to within that.
CURLcode run_transfer(CURL* easy, Transfer& t) {
    std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OPERATION_TIMEDOUT;
    t.start = Clock::now();
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        bool done = false;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
            if (msg->msg == CURLMSG_DONE) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        auto now = Clock::now();
        if (!t.head_done && now - t.start >= t.config->request_timeout) break;
        if (t.head_done && t.config->body_timeout &&
            now - t.head_done_at >= *t.config->body_timeout) {
            break;
        }
        curl_multi_poll(multi.get(), nullptr, 0, 50, nullptr);
    }
    curl_multi_remove_handle(multi.get(), easy);
    return result;
}

// {"key":"value"} for one text member; the caller's text is passed unchanged.
SecretString one_member_body(std::string_view key, std::string_view value) {
    SecretString body;
    body.reserve(key.size() + 2 * value.size() + 16);
    body.push_back('{');
    append_json_string(body, key);
    body.push_back(':');
    append_json_string(body, value);
    body.push_back('}');
    return body;
}

// Wipes every text inside a parsed reply before it is dropped.
void wipe_json(nlohmann::json& value) {
    // An explicit stack: a reply may nest deeper than the thread's stack would allow.
    std::vector<nlohmann::json*> todo{&value};
    while (!todo.empty()) {
        nlohmann::json* v = todo.back();
        todo.pop_back();
        if (v->is_string()) {
            wipe_string(*v->get_ptr<std::string*>());
        } else if (v->is_object() || v->is_array()) {
            for (auto& child : *v) todo.push_back(&child);
        }
    }
}

// Wipes a parsed reply on every path out of the operation.
struct JsonWiper {
    nlohmann::json& value;
    ~JsonWiper() { wipe_json(value); }
};

const nlohmann::json* member(const nlohmann::json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
}

const std::string* string_member(const nlohmann::json& v, const char* key) {
    const nlohmann::json* m = member(v, key);
    return m != nullptr && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

void set_http_test_route(std::string ca_bundle_path, std::string connect_to) {
    TestRoute& r = test_route();
    std::lock_guard<std::mutex> lock(r.mu);
    r.ca_bundle = std::move(ca_bundle_path);
    r.connect_to = std::move(connect_to);
}

HttpClientHandle signin_http_client() {
    using std::chrono::milliseconds;
    bool built = curl_ready();
    if (built) {
        // The options of the sign-in client must all be accepted by this libcurl.
        std::unique_ptr<CURL, EasyFree> probe(curl_easy_init());
        built = probe &&
                curl_easy_setopt(probe.get(), CURLOPT_CONNECTTIMEOUT_MS, 4000L) == CURLE_OK &&
                curl_easy_setopt(probe.get(), CURLOPT_USERAGENT, USER_AGENT.data()) == CURLE_OK &&
                std::unique_ptr<CURLM, MultiFree>(curl_multi_init()) != nullptr;
    }
    HttpClient::Config config;
    if (built) {
        config.connect_timeout = milliseconds(4000);
        config.request_timeout = milliseconds(8000);
        config.body_timeout = milliseconds(8000);
        config.user_agent = std::string(USER_AGENT);
    }
    return std::make_shared<const HttpClient>(std::move(config));
}

std::optional<HttpReply> HttpClient::post_json(std::string_view path, std::string_view body,
                                               const std::vector<Header>& headers,
                                               bool read_body) const {
    using std::chrono::milliseconds;
    if (!curl_ready()) return std::nullopt;
    // The lists outlive the handle that points at them.
    HeaderList list;
    HeaderList connect_to;
    std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
    if (!easy) return std::nullopt;
    CURL* c = easy.get();

    std::string url(settings::PLATFORM_ORIGIN);
    url.append(path);

    if (!list.add("Content-Type: application/json") || !list.add("Expect:")) return std::nullopt;
    for (const Header& h : headers) {
        if (!is_header_value(h.value)) return std::nullopt;
        SecretString line;
        line.reserve(h.name.size() + h.value.size() + 3);
        line.append(h.name);
        line.append(": ");
        line.append(h.value);
        if (!list.add(line.c_str())) return std::nullopt;
    }

    Transfer t;
    t.easy = c;
    t.config = &config_;
    t.read_body = read_body;

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A look-up that outlives the connect time-out is left to its resolver thread, which
    // ends on its own; without this the transfer's cleanup waits for it, as long as a
    // silent name server keeps it (10 s and more).
    curl_easy_setopt(c, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.list);
    if (!config_.user_agent.empty())
        curl_easy_setopt(c, CURLOPT_USERAGENT, config_.user_agent.c_str());
    if (config_.connect_timeout) {
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(config_.connect_timeout->count()));
    }
    // A backstop for both phases; run_transfer keeps each phase's own limit.
    auto total = config_.request_timeout;
    if (config_.body_timeout) total += *config_.body_timeout + milliseconds(1000);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
    // A proxy's answer to the tunnel request is not the platform's reply.
    curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    {
        TestRoute& r = test_route();
        std::lock_guard<std::mutex> lock(r.mu);
        // libcurl copies the CA path at once; the connect-to list must outlive the transfer.
        if (!r.ca_bundle.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, r.ca_bundle.c_str());
        if (!r.connect_to.empty()) {
            if (!connect_to.add(r.connect_to.c_str())) return std::nullopt;
            curl_easy_setopt(c, CURLOPT_CONNECT_TO, connect_to.list);
            curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
        }
    }

    CURLcode rc = run_transfer(c, t);
    if (!t.head_done) return std::nullopt;
    HttpReply reply;
    reply.status = t.status;
    reply.body = std::move(t.body);
    reply.body_read = rc == CURLE_OK;
    return reply;
}

fw::Result<nlohmann::json, NetErrorKind> read_json_response(const HttpReply& reply) {
    if (reply.status == 401 || reply.status == 403) return fw::fail(NetErrorKind::Rejected);
    if (reply.status < 200 || reply.status > 299) return fw::fail(NetErrorKind::Transport);
    if (!reply.body_read || starts_with_bom(reply.body.view())) {
        return fw::fail(NetErrorKind::Malformed);
    }
    nlohmann::json value = nlohmann::json::parse(reply.body.view(), nullptr, false);
    if (value.is_discarded()) return fw::fail(NetErrorKind::Malformed);
    return value;
}

namespace {

// A request that got no reply at all counts as a transport failure.
fw::Result<nlohmann::json, NetErrorKind> post_for_json(
    const HttpClient& http, std::string_view path, std::string_view body,
    const std::vector<HttpClient::Header>& headers) {
    auto reply = http.post_json(path, body, headers);
    if (!reply) return fw::fail(NetErrorKind::Transport);
    return read_json_response(*reply);
}

}  // namespace

fw::Result<RefreshedTokens, NetErrorKind> refresh_session(const HttpClient& http,
                                                          std::string_view refresh_token) {
    SecretString body = one_member_body("refreshToken", refresh_token);
    auto value = post_for_json(http, "/api/auth/refresh", body, {});
    if (!value) return fw::fail(value.error());
    JsonWiper wiper{*value};
    const std::string* token = string_member(*value, "token");
    const std::string* refresh = string_member(*value, "refreshToken");
    if (token == nullptr || refresh == nullptr) return fw::fail(NetErrorKind::Malformed);
    return RefreshedTokens{SecretString(*token), SecretString(*refresh)};
}

fw::Result<SecretString, NetErrorKind> request_ticket(const HttpClient& http,
                                                      std::string_view access_token) {
    SecretString bearer;
    bearer.reserve(access_token.size() + 8);
    bearer.append("Bearer ");
    bearer.append(access_token);
    if (!is_header_value(bearer)) return fw::fail(NetErrorKind::Transport);
    auto value = post_for_json(http, "/api/sso/ticket", R"({"panel":"ketra-desktop"})",
                               {{"Authorization", bearer}});
    if (!value) return fw::fail(value.error());
    JsonWiper wiper{*value};
    const std::string* ticket = string_member(*value, "ticket");
    if (ticket == nullptr || ticket->size() < 16) return fw::fail(NetErrorKind::Malformed);
    return SecretString(*ticket);
}

fw::Result<ClientSession, NetErrorKind> redeem_client_session(const HttpClient& http,
                                                              std::string_view ticket) {
    SecretString body = one_member_body("ticket", ticket);
    auto value = post_for_json(http, "/api/sso/client-session", body, {});
    if (!value) return fw::fail(value.error());
    JsonWiper wiper{*value};
    const nlohmann::json* user = member(*value, "user");
    const std::string* id = user != nullptr ? string_member(*user, "id") : nullptr;
    const std::string* token = string_member(*value, "token");
    const std::string* refresh = string_member(*value, "refreshToken");
    if (id == nullptr || id->empty() || token == nullptr || refresh == nullptr) {
        return fw::fail(NetErrorKind::Malformed);
    }
    return ClientSession{*id, SecretString(*token), SecretString(*refresh)};
}

void send_logout(const HttpClient& http, std::string_view refresh_token) {
    SecretString body;
    body.reserve(2 * refresh_token.size() + 48);
    body.append(R"({"everywhere":true,"refreshToken":)");
    append_json_string(body, refresh_token);
    body.push_back('}');
    (void)http.post_json("/api/auth/logout", body, {}, false);
}

}  // namespace velun
