// Shared sign-in on a machine whose name servers never answer and whose hosts file does not
// know the platform: every platform call gives up within its connect time-out, not when the
// system's resolver does. Each shell runs in a mount namespace of its own that swaps
// /etc/resolv.conf and /etc/hosts; nothing outside it changes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <velun/settings.hpp>

#include "framework/url.hpp"
#include "signin_state.hpp"
#include "signin_vault.hpp"
#include "support/e2e.hpp"
#include "support/files.hpp"
#include "support/signin_jobs.hpp"

namespace velun {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The system's resolver gives up on one silent name server after 10 s, on these three
// after about 28 s; the connect time-out is 4 s.
constexpr auto kBound = 10s;
const char* const kServers[] = {"127.53.0.1", "127.53.0.2", "127.53.0.3"};

long long millis(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// `host` as a query names it: each label behind its length.
std::string wire_name(std::string_view host) {
    std::string out;
    while (!host.empty()) {
        std::size_t dot = host.find('.');
        std::string_view label = host.substr(0, dot);
        out.push_back(static_cast<char>(label.size()));
        out.append(label);
        host.remove_prefix(dot == std::string_view::npos ? host.size() : dot + 1);
    }
    return out;
}

// Name servers on port 53 of the private network that take every query and answer none;
// they count the queries that ask for the platform host.
class SilentNameServers {
  public:
    SilentNameServers() {
        auto origin = fw::Url::parse(settings::PLATFORM_ORIGIN);
        if (!origin) throw std::runtime_error("the platform origin does not parse");
        needle_ = wire_name(origin->host());
        for (const char* address : kServers) {
            int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(53);
            if (fd < 0 || ::inet_pton(AF_INET, address, &at.sin_addr) != 1 ||
                ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
                if (fd >= 0) ::close(fd);
                throw std::runtime_error(std::string("cannot listen on ") + address + ":53");
            }
            fds_.push_back(fd);
        }
        reader_ = std::thread([this] { read(); });
    }
    ~SilentNameServers() {
        stop_ = true;
        reader_.join();
        for (int fd : fds_) ::close(fd);
    }
    SilentNameServers(const SilentNameServers&) = delete;
    SilentNameServers& operator=(const SilentNameServers&) = delete;

    int platform_queries() const { return platform_queries_.load(); }

  private:
    void read() {
        std::vector<pollfd> polled;
        for (int fd : fds_) polled.push_back({fd, POLLIN, 0});
        char buf[1500];
        while (!stop_) {
            if (::poll(polled.data(), polled.size(), 100) <= 0) continue;
            for (const pollfd& p : polled) {
                if (!(p.revents & POLLIN)) continue;
                ssize_t n = ::recv(p.fd, buf, sizeof buf, 0);
                if (n > 0 &&
                    std::string_view(buf, std::size_t(n)).find(needle_) != std::string_view::npos)
                    ++platform_queries_;
            }
        }
    }

    std::string needle_;
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::atomic<int> platform_queries_{0};
    std::thread reader_;
};

class SilentResolver : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::e2e_available()) GTEST_SKIP() << "needs scripts/with-e2e-env as root";
        servers_ = std::make_unique<SilentNameServers>();
        ASSERT_TRUE(vault_forget(default_vault_slot()));
        std::ofstream(dir_.path() / "resolv.conf") << "nameserver " << kServers[0] << "\n"
                                                   << "nameserver " << kServers[1] << "\n"
                                                   << "nameserver " << kServers[2] << "\n";
        std::ofstream(dir_.path() / "hosts") << "127.0.0.1 localhost\n::1 localhost\n";
    }
    void TearDown() override { (void)vault_forget(default_vault_slot()); }

    // `argv` in a mount namespace of its own whose resolver configuration and hosts file
    // are this test's.
    std::vector<std::string> isolated(const std::vector<std::string>& argv) const {
        std::vector<std::string> wrapped = {
            "unshare",
            "--mount",
            "--",
            "sh",
            "-c",
            R"(mount --bind "$1" /etc/resolv.conf && mount --bind "$2" /etc/hosts && shift 2 &&
               exec "$@")",
            "sh",
            (dir_.path() / "resolv.conf").string(),
            (dir_.path() / "hosts").string()};
        wrapped.insert(wrapped.end(), argv.begin(), argv.end());
        return wrapped;
    }

    static bool lock_left() { return fs::exists(signin_state_dir() / "device.lock"); }

    test::TempDir dir_{fs::temp_directory_path() / "velun-resolver-XXXXXX"};
    std::unique_ptr<SilentNameServers> servers_;
};

TEST_F(SilentResolver, SignOutFromTheCommandLineEndsWithinTheConnectTimeOut) {
    test::store_valid_record();
    const std::int64_t before = read_signed_out_at(signin_state_dir());
    const auto start = Clock::now();
    auto run = test::run_program(isolated({VELUN_SHELL_EXE, "--velun-signout"}), {}, false, 90s);
    const auto took = Clock::now() - start;
    std::printf("--velun-signout took %lld ms\n", millis(took));

    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "shared sign-in: signed out (record removed)\n") << run.err;
    EXPECT_LT(took, kBound);
    // The logout request was really tried: its host reached the name servers.
    EXPECT_GT(servers_->platform_queries(), 0);
    EXPECT_FALSE(test::stored_record().has_value());
    EXPECT_GT(read_signed_out_at(signin_state_dir()), before);
    EXPECT_FALSE(lock_left());
}

TEST_F(SilentResolver, StartUpSignInGoesOfflineAndTheWindowOpens) {
    test::store_valid_record();
    const auto start = Clock::now();
    auto env = test::locale_env("C.UTF-8");
    env["VELUN_SHARED_SIGNIN"] = "1";
    test::ChildProcess shell(isolated({VELUN_SHELL_EXE}), env);
    auto line = shell.wait_for_err("[velun-signin] start: own sign-in (offline)", 90s);
    const auto took_line = Clock::now() - start;
    const bool lock_after_line = lock_left();
    auto window = test::wait_x_window(
        "Care", [](const test::XWindow& w) { return w.viewable; }, 90s);
    const auto took_window = Clock::now() - start;
    std::printf("start line after %lld ms, window after %lld ms\n", millis(took_line),
                millis(took_window));
    std::string err;
    for (const auto& l : shell.err_lines()) err += "shell: " + l + "\n";

    ASSERT_TRUE(line) << err;
    EXPECT_LT(took_line, kBound) << err;
    EXPECT_FALSE(lock_after_line);
    ASSERT_TRUE(window) << err;
    EXPECT_LT(took_window, kBound) << err;
    EXPECT_GT(servers_->platform_queries(), 0);
    // Offline keeps the sign-in of every shell.
    EXPECT_TRUE(test::stored_record().has_value());
}

}  // namespace
}  // namespace velun
