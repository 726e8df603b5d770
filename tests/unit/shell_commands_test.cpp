/*
 * Table-driven checks of the decisions behind the shell's commands: speech rate, window words and
 * sizes, window labels, and the host rules for addresses and permissions. The tests feed inputs
 * straight to the deciding functions and compare the returned value or the exact error text, so
 * rewording a message breaks a test here. The address and permission tests build their inputs from
 * panel_host() at run time and do not spell out the host, while upper() supplies the mixed-case
 * variants.
 */
#include <string>

#include <gtest/gtest.h>
#include <velun/settings.hpp>

#include "framework/url.hpp"
#include "main/gate.hpp"
#include "main/open_window.hpp"
#include "main/permission_gate.hpp"
#include "main/tts.hpp"
#include "main/window_ctl.hpp"
#include "support/e2e.hpp"
#include "unit/shell_test_env.hpp"

namespace velun::test {
namespace {

TEST(ShellSpeechRate, ClampedScaledRounded) {
    // The result is (rate - 1) * 100, rounded and held to -90..100. 0.333 gives -66.7 and so -67;
    // 1.005f is stored slightly below 1.005, lands just under 0.5 and rounds to 0. The 1e30 row
    // needs the limit applied before the conversion to int, which is undefined for a float that
    // does not fit.
    const std::pair<float, int> cases[] = {
        {1.0f, 0},   {1.5f, 50},   {0.5f, -50}, {2.0f, 100}, {7.0f, 100},   {0.1f, -90},
        {0.0f, -90}, {-3.0f, -90}, {1.005f, 0}, {1.25f, 25}, {0.333f, -67}, {1e30f, 100},
    };
    for (const auto& [rate, expected] : cases) EXPECT_EQ(speech_rate_value(rate), expected) << rate;
}

TEST(ShellWindowCtl, OperationWordsMatchExactly) {
    EXPECT_EQ(parse_window_op("size"), WindowOp::Size);
    EXPECT_EQ(parse_window_op("close"), WindowOp::Close);
    EXPECT_EQ(parse_window_op("front"), WindowOp::Front);
    EXPECT_EQ(parse_window_op("framed"), WindowOp::Framed);
    EXPECT_EQ(parse_window_op("frameless"), WindowOp::Frameless);
    EXPECT_EQ(parse_window_op("maximize"), WindowOp::Maximize);
    EXPECT_EQ(parse_window_op("fullscreen"), WindowOp::Fullscreen);
    // Case and stray blanks are not forgiven, and an unknown word gives an empty optional, not
    // some default operation.
    for (const char* bad : {"SIZE", " size", "size ", "", "minimize", "Front"})
        EXPECT_FALSE(parse_window_op(bad).has_value()) << "[" << bad << "]";
}

// w and h are the wished size, empty when none was given; ew and eh are what must come back. Both
// size tests share the type.
struct SizeCase {
    std::optional<double> w, h;
    double ew, eh;
};

TEST(ShellWindowCtl, SizeDefaultsAndBounds) {
    // Each side is settled by itself: a missing one takes 1280 or 800, a given one is held to
    // 320..7680 by 240..4320. So {9000, none} becomes 7680 by 800, and fractions within the limits
    // are not rounded.
    const SizeCase cases[] = {
        {std::nullopt, std::nullopt, 1280, 800},
        {100, 100000, 320, 4320},
        {-5, 239.9, 320, 240},
        {1000.5, 600.25, 1000.5, 600.25},
        {9000, std::nullopt, 7680, 800},
        {std::nullopt, 100, 1280, 240},
    };
    for (const auto& c : cases) {
        auto s = window_ctl_size(c.w, c.h);
        EXPECT_DOUBLE_EQ(s.width, c.ew);
        EXPECT_DOUBLE_EQ(s.height, c.eh);
    }
}

TEST(ShellOpenWindow, SizeDefaultsAndBounds) {
    // Defaults and upper limits match window_ctl_size, but the lower limits here are 480 by 360,
    // so 479.5 and 359 are both lifted.
    const SizeCase cases[] = {
        {std::nullopt, std::nullopt, 1280, 800},
        {200, 10000, 480, 4320},
        {479.5, 359, 480, 360},
        {7680.5, 4320.5, 7680, 4320},
        {640.5, 480.25, 640.5, 480.25},
    };
    for (const auto& c : cases) {
        auto s = secondary_window_size(c.w, c.h);
        EXPECT_DOUBLE_EQ(s.width, c.ew);
        EXPECT_DOUBLE_EQ(s.height, c.eh);
    }
}

TEST(ShellOpenWindow, LabelFilter) {
    const std::string sixty(60, 'a');
    // Characters are filtered before the cut to 48: in the row of 47 b's the two Persian letters
    // are dropped first, so "c" becomes the 48th character and only "d" is lost. A label with
    // nothing left falls back to the default, as a missing one does.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "velun-game"},
        {std::string(), "velun-game"},
        {std::string(" !?.:/ ولون "), "velun-game"},
        {std::string("velun battle #1 نبرد_x-y"), "velunbattle1_x-y"},
        {sixty, std::string(48, 'a')},
        {std::string(47, 'b') + "ضض" + "cd", std::string(47, 'b') + "c"},
        {std::string("main"), "main"},
    };
    for (const auto& [wished, expected] : cases)
        EXPECT_EQ(secondary_window_label(wished), expected) << wished.value_or("(none)");
}

TEST(ShellOpenWindow, OnlyHttpsPagesOfThePanelHost) {
    const std::string host = panel_host();
    const std::pair<std::string, std::string> refused[] = {
        {"http://" + host + "/app", "velun_open_window: foreign host refused"},
        {"https://other.test/app", "velun_open_window: foreign host refused"},
        {"https://sub." + host + "/", "velun_open_window: foreign host refused"},
        {"/app/care-board", "velun_open_window: bad address"},
        {" https:// ", "velun_open_window: bad address"},
    };
    for (const auto& [url, text] : refused) {
        auto r = checked_secondary_url(url);
        ASSERT_FALSE(r.ok()) << url;
        EXPECT_EQ(r.error(), text) << url;
    }
    // The host is compared without regard to case and comes back in lower case; port, path, query
    // and fragment survive.
    auto ok = checked_secondary_url("https://" + upper(host) + ":444/app/x?q#f");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->href(), "https://" + host + ":444/app/x?q#f");
}

TEST(ShellSecondInstance, NormalisedUrlOfThePanelHostOnly) {
    const std::string host = panel_host();
    // Port 443 is the https default and disappears from the normalised address, while 8443 has to
    // stay.
    const std::pair<std::string, std::string> cases[] = {
        {"https://" + upper(host) + ":8443/app/care-board?x=1",
         "https://" + host + ":8443/app/care-board?x=1"},
        {"https://" + host + ":443/app", "https://" + host + "/app"},
    };
    for (const auto& [in, out] : cases) {
        auto r = second_instance_url(in);
        ASSERT_TRUE(r.ok()) << in;
        EXPECT_EQ(*r, out);
    }
    // The refusals follow checked_secondary_url, but these texts carry no command name in front.
    const std::pair<std::string, std::string> refused[] = {
        {"http://" + host + "/app", "foreign host refused"},
        {"https://sub." + host + "/app", "foreign host refused"},
        {"/app/care-board", "bad address"},
        {"", "bad address"},
    };
    for (const auto& [in, text] : refused) {
        auto r = second_instance_url(in);
        ASSERT_FALSE(r.ok()) << in;
        EXPECT_EQ(r.error(), text) << in;
    }
}

TEST(ShellPermissionGate, LocationAndMediaOnlyOnTheStartHost) {
    const std::string host = panel_host();
    const PermissionGate gate = PermissionGate::from_start_url("https://" + host + "/app");
    ASSERT_EQ(gate.host, host);
    struct Case {
        const char* page;
        bool location_or_media;
        bool allowed;
    };
    // These strings must outlive the table, which keeps only their c_str() pointers.
    const std::string same = "https://" + host + ":9443/any/page?x#y";
    const std::string same_http = "http://" + host + "/";
    const std::string sub = "https://sub." + host + "/";
    const Case cases[] = {
        {same.c_str(), true, true},      {same.c_str(), false, false},
        {same_http.c_str(), true, true},  // the host decides, not the scheme
        {sub.c_str(), true, false},      {"https://other.test/", true, false},
        {"about:blank", true, false},    {"not a url", true, false},
        {nullptr, true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gate.allows(c.page, c.location_or_media), c.allowed)
            << (c.page ? c.page : "(null)") << " " << c.location_or_media;

    // A start address without a host must give a gate that refuses everything, including the page
    // the first gate allowed.
    const PermissionGate hostless = PermissionGate::from_start_url("httpx:opaque");
    EXPECT_FALSE(hostless.host.has_value());
    EXPECT_FALSE(hostless.allows(same.c_str(), true));
    const PermissionGate unparsable = PermissionGate::from_start_url("http://");
    EXPECT_FALSE(unparsable.host.has_value());
}

}  // namespace
}  // namespace velun::test
