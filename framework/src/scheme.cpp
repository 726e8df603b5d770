// The process-wide web context and the app-local scheme that serves the embedded assets.
#include <brotli/decode.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "framework-internal/internal.hpp"
#include "framework-internal/ipc_names.hpp"

namespace fw::detail {
namespace {

std::mutex g_mu;
std::weak_ptr<AppShared> g_app;  // the application whose assets the scheme serves
WebKitWebContext* g_context = nullptr;

Result<std::string> brotli_decode(std::string_view in) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return fail("out of memory");
    std::string out;
    size_t avail_in = in.size();
    auto* next_in = reinterpret_cast<const uint8_t*>(in.data());
    BrotliDecoderResult r;
    do {
        uint8_t buf[16384];
        size_t avail_out = sizeof buf;
        uint8_t* next_out = buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return fail("corrupt asset");
    return out;
}

const char* mime_of(std::string_view path) {
    auto dot = path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
    if (ext == "html" || ext == "htm") return "text/html";
    if (ext == "js" || ext == "mjs") return "text/javascript";
    if (ext == "css") return "text/css";
    if (ext == "json") return "application/json";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "ico") return "image/x-icon";
    if (ext == "wasm") return "application/wasm";
    if (ext == "woff2") return "font/woff2";
    return "application/octet-stream";
}

void respond(WebKitURISchemeRequest* req, int status, const std::string& body, const char* mime) {
    g_autoptr(GBytes) bytes = g_bytes_new(body.data(), body.size());
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) resp =
        webkit_uri_scheme_response_new(stream, gint64(body.size()));
    webkit_uri_scheme_response_set_status(resp, guint(status), nullptr);
    std::string type = std::string(mime) +
                       (std::string_view(mime).rfind("text/", 0) == 0 ? "; charset=utf-8" : "");
    webkit_uri_scheme_response_set_content_type(resp, type.c_str());
    webkit_uri_scheme_request_finish_with_response(req, resp);
}

// Every host of the scheme serves the same assets; only APP_HOST counts as app-local.
void serve_asset(WebKitURISchemeRequest* req) {
    std::shared_ptr<AppShared> app;
    {
        std::lock_guard lock(g_mu);
        app = g_app.lock();
    }
    const char* raw = webkit_uri_scheme_request_get_path(req);
    std::string path = raw && *raw ? raw : "/";
    if (path == "/") path = "/index.html";
    if (!app) return respond(req, 503, "not available", "text/plain");
    auto it = app->ctx.assets.entries.find(path);
    if (it == app->ctx.assets.entries.end()) return respond(req, 404, "not found", "text/plain");
    auto body = brotli_decode(it->second);
    if (!body) return respond(req, 500, body.error(), "text/plain");
    respond(req, 200, *body, mime_of(path));
}

void serve(WebKitURISchemeRequest* req, gpointer) {
    at_c_boundary("serving an app-local page", [req] { serve_asset(req); });
}

}  // namespace

void set_scheme_app(const std::shared_ptr<AppShared>& app) {
    std::lock_guard lock(g_mu);
    g_app = app;
}

Result<std::string> web_extensions_dir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    std::vector<fs::path> candidates;
    if (!ec) candidates.push_back(exe.parent_path() / VELUN_WEB_EXTENSIONS_FROM_BIN);
    candidates.push_back(VELUN_WEB_EXTENSIONS_BUILD_DIR);
    for (const auto& dir : candidates)
        if (fs::is_regular_file(dir / EXTENSION_FILE, ec)) return dir.lexically_normal().string();
    return fail(std::string("the page-call extension ") + EXTENSION_FILE + " is not installed");
}

WebKitWebContext* shared_web_context(const AppShared& first_app, const std::string& ext_dir) {
    if (g_context) return g_context;
    const std::string& id = first_app.ctx.config.identifier;
    g_autoptr(WebKitWebsiteDataManager) mgr = nullptr;
    if (!id.empty()) {
        std::string data = std::string(g_get_user_data_dir()) + "/" + id;
        std::string cache = std::string(g_get_user_cache_dir()) + "/" + id;
        mgr = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                              "base-cache-directory", cache.c_str(), nullptr);
    }
    g_context =
        mgr ? webkit_web_context_new_with_website_data_manager(mgr) : webkit_web_context_new();
    // Before the first web process starts: every one of them stamps page calls.
    webkit_web_context_set_web_extensions_directory(g_context, ext_dir.c_str());
    webkit_web_context_register_uri_scheme(g_context, APP_SCHEME, serve, nullptr, nullptr);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(g_context);
    webkit_security_manager_register_uri_scheme_as_secure(sec, APP_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, APP_SCHEME);
    // Remote pages may neither embed nor open app-local pages.
    webkit_security_manager_register_uri_scheme_as_local(sec, APP_SCHEME);
    return g_context;
}

}  // namespace fw::detail
