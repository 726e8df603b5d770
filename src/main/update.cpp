#include "main/update.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

#include "main/child_process.hpp"
#include "main/text.hpp"

namespace velun {

namespace {

constexpr std::size_t MAX_INSTALLER_NAME = 128;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd& operator=(Fd&&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// Digit values by byte, -1 for anything that is not a base64 digit.
constexpr std::array<std::int8_t, 256> BASE64_DIGITS = [] {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 26; ++i) {
        t['A' + i] = static_cast<std::int8_t>(i);
        t['a' + i] = static_cast<std::int8_t>(26 + i);
    }
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<std::int8_t>(52 + i);
    t['+'] = 62;
    t['/'] = 63;
    return t;
}();

std::string temp_dir() {
    // An empty TMPDIR would put the download beside whatever the current directory is.
    const char* t = std::getenv("TMPDIR");
    return (t != nullptr && *t != '\0') ? std::string(t) : std::string("/tmp");
}

// The download directory lies in a directory every user can write to: it must be ours,
// owner-only and not a symbolic link, or someone else could steer or swap the installer.
fw::Result<Fd> open_download_dir(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dir).parent_path(), ec);
    if (ec) return fw::fail(os_error_text(ec.value()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fw::fail(os_error_text(errno));

    struct stat link_st {};
    if (::lstat(dir.c_str(), &link_st) != 0) return fw::fail(os_error_text(errno));
    if (S_ISLNK(link_st.st_mode)) return fw::fail("unsafe download directory: symbolic link");
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fw::fail(os_error_text(errno));
    // errno is read before the descriptor closes on the way out.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fw::fail(os_error_text(errno));
    if (st.st_uid != ::geteuid())
        return fw::fail("unsafe download directory: owned by another user");
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
        return fw::fail(os_error_text(errno));
    return fd;
}

fw::Status append_all(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fw::fail(os_error_text(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

std::vector<std::string> installer_command(const std::string& path) {
    std::string name = ascii_lower(std::filesystem::path(path).filename().string());
    if (ends_with(name, ".exe") || ends_with(name, ".msi")) return {path, "/S", "/UPDATE", "/R"};
    if (ends_with(name, ".appimage")) {
        // Best effort: a launch that fails for want of the bit reports it itself.
        (void)::chmod(path.c_str(), 0755);
        return {path};
    }
    return {"xdg-open", path};
}

}  // namespace

fw::Result<std::string> sanitize_installer_name(std::string_view filename) {
    std::size_t slash = filename.find_last_of("/\\");
    if (slash != std::string_view::npos) filename.remove_prefix(slash + 1);
    std::string name;
    for (char c : filename)
        if (is_name_char(c)) name.push_back(c);
    std::size_t first = name.find_first_not_of('.');
    if (first == std::string::npos) return fw::fail("bad installer name");
    name = name.substr(first, name.find_last_not_of('.') - first + 1);
    if (name.size() > MAX_INSTALLER_NAME) return fw::fail("bad installer name");
    std::string lower = ascii_lower(name);
    for (std::string_view kind : {".exe", ".msi", ".appimage", ".deb"})
        if (ends_with(lower, kind)) return name;
    return fw::fail("unsupported installer kind");
}

fw::Result<std::string> decode_base64(std::string text) {
    // Bytes are written over the digits already read: never ahead of the reading position,
    // since every four digits give at most three bytes and skipped bytes give none.
    auto* const start = reinterpret_cast<unsigned char*>(text.data());
    unsigned char* dst = start;
    const unsigned char* src = start;
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::uint32_t bits = 0;
    int count = 0;
    while (i < n) {
        // Whole quads of plain digits on a byte boundary, the bulk of a chunk, go at once.
        if (count == 0) {
            while (i + 4 <= n) {
                int a = BASE64_DIGITS[src[i]], b = BASE64_DIGITS[src[i + 1]],
                    c = BASE64_DIGITS[src[i + 2]], d = BASE64_DIGITS[src[i + 3]];
                if ((a | b | c | d) < 0) break;
                std::uint32_t q = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) |
                                  (std::uint32_t(c) << 6) | std::uint32_t(d);
                dst[0] = static_cast<unsigned char>(q >> 16);
                dst[1] = static_cast<unsigned char>(q >> 8);
                dst[2] = static_cast<unsigned char>(q);
                dst += 3;
                i += 4;
            }
            if (i >= n) break;
        }
        unsigned char c = src[i++];
        if (c == '=') break;
        if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
        int v = BASE64_DIGITS[c];
        if (v < 0) return fw::fail("bad base64");
        bits = ((bits << 6) | static_cast<std::uint32_t>(v)) & 0xFFFFFu;
        count += 6;
        if (count >= 8) {
            count -= 8;
            *dst++ = static_cast<unsigned char>(bits >> count);
        }
    }
    text.resize(static_cast<std::size_t>(dst - start));
    return text;
}

std::int32_t progress_percent(std::uint64_t received, std::uint64_t total) {
    if (total == 0) return -1;
    double p = std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
    return p > 100.0 ? 100 : static_cast<std::int32_t>(p);
}

std::string update_download_dir() {
    return (std::filesystem::path(temp_dir()) / "velun-update").string();
}

fw::Result<std::string> update_begin(UpdateSlot& slot, std::string_view filename,
                                     std::optional<std::uint64_t> total) {
    auto name = sanitize_installer_name(filename);
    if (!name) return fw::fail(std::move(name).error());
    std::string dir = update_download_dir();
    auto dir_handle = open_download_dir(dir);
    if (!dir_handle) return fw::fail(std::move(dir_handle).error());
    Fd file(::openat(dir_handle->get(), name->c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) return fw::fail(os_error_text(errno));

    std::string path = (std::filesystem::path(dir) / *name).string();
    std::lock_guard<std::mutex> hold(slot.lock());
    slot.download() = UpdateDownload{path, total.value_or(0), 0};
    return path;
}

fw::Result<UpdateProgress> update_chunk(UpdateSlot& slot, std::string data) {
    auto bytes = decode_base64(std::move(data));
    if (!bytes) return fw::fail(std::move(bytes).error());
    std::lock_guard<std::mutex> hold(slot.lock());
    auto& download = slot.download();
    if (!download) return fw::fail("no download in progress");
    Fd file(::open(download->path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return fw::fail(os_error_text(errno));
    if (auto written = append_all(file.get(), *bytes); !written)
        return fw::fail(std::move(written).error());
    download->received += bytes->size();
    return UpdateProgress{download->received, download->total,
                          progress_percent(download->received, download->total)};
}

fw::Result<std::string> update_install(UpdateSlot& slot) {
    UpdateDownload download;
    {
        std::lock_guard<std::mutex> hold(slot.lock());
        if (!slot.download()) return fw::fail("no download in progress");
        download = *slot.download();
    }
    struct stat st {};
    if (::stat(download.path.c_str(), &st) != 0 || st.st_size == 0 ||
        static_cast<std::uint64_t>(st.st_size) != download.received)
        return fw::fail("incomplete download");
    if (download.total != 0 && download.total != download.received)
        return fw::fail("size mismatch");

    auto pid = start_child(installer_command(download.path), ChildOutput::Null);
    if (!pid) return fw::fail("Failed to start installer: " + pid.error());
    // The installer outlives the shell; collecting it here only keeps it from lingering as
    // a zombie should the shell outlive it.
    reap_when_done(*pid);
    return download.path;
}

fw::Result<fw::json> velun_update_begin(UpdateSlot& slot, std::string_view filename,
                                        std::optional<std::uint64_t> total) {
    auto path = update_begin(slot, filename, total);
    if (!path) return fw::fail(std::move(path).error());
    return fw::json(to_utf8_lossy(*path));
}

fw::Result<fw::json> velun_update_chunk(const fw::App& app, UpdateSlot& slot, std::string data) {
    auto progress = update_chunk(slot, std::move(data));
    if (!progress) return fw::fail(std::move(progress).error());
    emit_update_progress(app, *progress);
    return fw::json(progress->received);
}

fw::Result<fw::json> velun_update_install(const fw::App& app, UpdateSlot& slot) {
    auto path = update_install(slot);
    if (!path) return fw::fail(std::move(path).error());
    try {
        std::thread(exit_after_installer_launch, app).detach();
    } catch (const std::system_error&) {
        return fw::fail("failed to spawn thread");
    }
    return fw::json(to_utf8_lossy(*path));
}

void emit_update_progress(const fw::App& app, const UpdateProgress& p) {
    app.emit_ordered(UPDATE_PROGRESS_EVENT,
                     nlohmann::ordered_json{
                         {"received", p.received}, {"total", p.total}, {"percent", p.percent}});
}

void exit_after_installer_launch(fw::App app) {
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    app.exit(0);
}

}  // namespace velun
