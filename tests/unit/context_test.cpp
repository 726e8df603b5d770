#include <gtest/gtest.h>

#include <brotli/decode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <velun/settings.hpp>

#include "framework/acl.hpp"
#include "main/app_context.hpp"
#include "support/files.hpp"

namespace velun::embedded {
extern const std::string_view manifest_permissions_json;
extern const std::string_view manifest_core_plugins_json;
extern const std::string_view manifest_panel_access_json;
}  // namespace velun::embedded

namespace {

const fw::AppContext& context() {
    static const fw::AppContext ctx = velun::generate_app_context(velun::embedded_asset_table());
    return ctx;
}

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The shell's commands and, per core plugin, the commands of its default set and the others.
const std::vector<std::string> SHELL_COMMANDS = words(
    "tts_available tts_speak tts_stop velun_window_ctl velun_open_window velun_open_app_window "
    "velun_gate_open velun_gate_show velun_app_ready velun_update_begin velun_update_chunk "
    "velun_update_install velun_signin_state velun_signin_mint velun_signin_share "
    "velun_signin_forget velun_signin_forget_here ketra_devtools ketra_private_window "
    "ketra_set_options");

struct Plugin {
    std::string name;
    std::vector<std::string> granted, other;
};

const std::vector<Plugin> PLUGINS = {
    {"app",
     words("bundle_type identifier name register_listener remove_listener "
           "supports_multiple_windows version framework_version"),
     words("app_hide app_show default_window_icon fetch_data_store_identifiers remove_data_store "
           "set_app_theme set_dock_visibility")},
    {"event", words("emit emit_to listen unlisten"), {}},
    {"image", words("from_bytes from_path new rgba size"), {}},
    {"menu",
     words("append create_default get insert is_checked is_enabled items new popup prepend remove "
           "remove_at set_accelerator set_as_app_menu set_as_help_menu_for_nsapp "
           "set_as_window_menu set_as_windows_menu_for_nsapp set_checked set_enabled set_icon "
           "set_text text"),
     {}},
    {"path",
     words("basename dirname extname is_absolute join normalize resolve resolve_directory"),
     {}},
    {"resources", words("close"), {}},
    {"tray",
     words("get_by_id new remove_by_id set_icon set_icon_as_template set_icon_with_as_template "
           "set_menu set_show_menu_on_left_click set_temp_dir_path set_title set_tooltip "
           "set_visible"),
     {}},
    {"webview", words("get_all_webviews internal_toggle_devtools webview_position webview_size"),
     words("clear_all_browsing_data create_webview create_webview_window print reparent "
           "set_webview_auto_resize set_webview_background_color set_webview_focus "
           "set_webview_position set_webview_size set_webview_zoom webview_close webview_hide "
           "webview_show")},
    {"window",
     words("activity_name available_monitors current_monitor cursor_position get_all_windows "
           "inner_position inner_size internal_toggle_maximize is_always_on_top is_closable "
           "is_decorated is_enabled is_focused is_fullscreen is_maximizable is_maximized "
           "is_minimizable is_minimized is_resizable is_visible monitor_from_point outer_position "
           "outer_size primary_monitor scale_factor scene_identifier theme title"),
     words("center close create destroy hide maximize minimize request_user_attention "
           "set_always_on_bottom set_always_on_top set_background_color set_badge_count "
           "set_badge_label set_closable set_content_protected set_cursor_grab set_cursor_icon "
           "set_cursor_position set_cursor_visible set_decorations set_effects set_enabled "
           "set_focus set_focusable set_fullscreen set_icon set_ignore_cursor_events "
           "set_max_size set_maximizable set_min_size set_minimizable set_overlay_icon "
           "set_position set_progress_bar set_resizable set_shadow set_simple_fullscreen "
           "set_size set_size_constraints set_skip_taskbar set_theme set_title "
           "set_title_bar_style set_visible_on_all_workspaces show start_dragging "
           "start_resize_dragging toggle_maximize unmaximize unminimize")},
};

std::string kebab(std::string s) {
    for (char& c : s)
        if (c == '_') c = '-';
    return s;
}

std::set<std::string> allow_ids(const std::vector<std::string>& commands) {
    std::set<std::string> out;
    for (const auto& c : commands) out.insert("allow-" + kebab(c));
    return out;
}

TEST(Context, IdentityAndSettings) {
    const auto& ctx = context();
    EXPECT_EQ(ctx.config.product_name, "Velun-care-board");
    EXPECT_EQ(ctx.config.version, "1.0.0");
    EXPECT_EQ(ctx.config.identifier, "qy.velun.desktop.care-board");
    EXPECT_TRUE(ctx.config.global_page_api);
    EXPECT_EQ(ctx.package.name, "Velun-care-board");
    EXPECT_EQ(ctx.package.version.major, 1u);
    EXPECT_EQ(ctx.package.version.minor, 0u);
    EXPECT_EQ(ctx.package.version.patch, 0u);
    EXPECT_EQ(ctx.package.version.pre, "");
    EXPECT_EQ(ctx.package.version.build, "");
    EXPECT_EQ(ctx.package.version.to_string(), "1.0.0");
    EXPECT_EQ(ctx.package.authors, "Velun");
    EXPECT_EQ(ctx.package.description, "Velun desktop standalone \xE2\x80\x94 care-board");
    EXPECT_EQ(ctx.package.package_name, "velun_care_board");
    ASSERT_EQ(ctx.page_scripts.size(), 1u);
    EXPECT_FALSE(ctx.page_scripts[0].empty());
}

// What the entry hands the framework: the same context, built on its thread of its own.
TEST(Context, ContextThreadHandsOverTheWholeContext) {
    const fw::AppContext ctx = velun::context_on_big_stack();
    EXPECT_EQ(ctx.config.identifier, context().config.identifier);
    EXPECT_EQ(ctx.page_scripts, context().page_scripts);
    EXPECT_EQ(ctx.window_icon.rgba, context().window_icon.rgba);
    EXPECT_EQ(ctx.assets.entries.size(), 1u);
    EXPECT_EQ(ctx.manifests.size(), context().manifests.size());
    EXPECT_EQ(ctx.access.allowed.size(), context().access.allowed.size());
}

TEST(Context, WindowIconIsThe32PixelFileAsRawRgba) {
    const auto& icon = context().window_icon;
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    ASSERT_EQ(icon.rgba.size(), 4096u);

    const std::string png = VELUN_SOURCE_DIR "/panels/care-board/desktop-icons/32x32.png";
    GError* err = nullptr;
    GdkPixbuf* pix = gdk_pixbuf_new_from_file(png.c_str(), &err);
    ASSERT_NE(pix, nullptr) << (err ? err->message : "");
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(pix));
    const auto* px = gdk_pixbuf_read_pixels(pix);
    const int stride = gdk_pixbuf_get_rowstride(pix);
    std::string decoded;
    for (int y = 0; y < 32; ++y)
        decoded.append(reinterpret_cast<const char*>(px) + y * stride, 128);
    g_object_unref(pix);
    EXPECT_TRUE(decoded == icon.rgba);

    auto alpha = [&](int x, int y) {
        return static_cast<unsigned char>(icon.rgba[(y * 32 + x) * 4 + 3]);
    };
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(alpha(x, y), 0);
    EXPECT_EQ(alpha(16, 16), 255);
}

TEST(Context, AssetTableHoldsTheCompressedPlaceholderPage) {
    auto table = velun::embedded_asset_table();
    ASSERT_EQ(table.entries.size(), 1u);
    ASSERT_TRUE(table.entries.count("/index.html"));
    EXPECT_TRUE(table.csp_hashes.empty());
    EXPECT_TRUE(table.page_csp_hashes.empty());
    auto br = table.entries.at("/index.html");
    std::string page(64 * 1024, '\0');
    size_t size = page.size();
    ASSERT_EQ(BrotliDecoderDecompress(br.size(), reinterpret_cast<const uint8_t*>(br.data()), &size,
                                      reinterpret_cast<uint8_t*>(page.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    page.resize(size);
    EXPECT_LT(br.size(), page.size());
    EXPECT_EQ(page, velun::test::read_file(VELUN_SOURCE_DIR "/dist-stub/index.html"));
    EXPECT_EQ(context().assets.entries.size(), 1u);
}

TEST(Context, ManifestsDeclareEveryCommandTwice) {
    const auto& manifests = context().manifests;
    std::vector<std::string> keys;
    for (const auto& [k, m] : manifests) keys.push_back(k);
    std::vector<std::string> want = {std::string(fw::APP_MANIFEST_KEY), "core"};
    for (const auto& p : PLUGINS) want.push_back("core:" + p.name);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(keys, want);

    std::size_t total = 0;
    for (const auto& [k, m] : manifests) total += m.permissions.size();
    EXPECT_EQ(total, 366u);

    // The shell's own: 40 permissions, no sets, every allow before every deny.
    const auto& app = manifests.at(std::string(fw::APP_MANIFEST_KEY));
    EXPECT_FALSE(app.default_set.has_value());
    EXPECT_TRUE(app.permission_sets.empty());
    ASSERT_EQ(app.permissions.size(), 40u);
    bool seen_deny = false;
    for (const auto& [id, p] : app.permissions) {
        bool deny = id.rfind("deny-", 0) == 0;
        EXPECT_TRUE(deny || id.rfind("allow-", 0) == 0) << id;
        EXPECT_FALSE(seen_deny && !deny) << id << " after a deny permission";
        seen_deny = seen_deny || deny;
        EXPECT_EQ(id, p.identifier);
        EXPECT_FALSE(p.description.has_value());
        EXPECT_EQ(p.commands_allow.size() + p.commands_deny.size(), 1u) << id;
    }
    for (const auto& c : SHELL_COMMANDS) {
        const auto& allow = app.permissions.at("allow-" + kebab(c));
        const auto& deny = app.permissions.at("deny-" + kebab(c));
        EXPECT_EQ(allow.commands_allow, std::vector<std::string>{c});
        EXPECT_TRUE(allow.commands_deny.empty());
        EXPECT_EQ(deny.commands_deny, std::vector<std::string>{c});
        EXPECT_TRUE(deny.commands_allow.empty());
    }
    EXPECT_EQ(app.permissions.at("allow-velun-open-app-window").commands_allow[0],
              "velun_open_app_window");

    // Per plugin: commands 15 4 5 22 8 1 12 18 78, default sets 8 4 5 22 8 1 12 4 28.
    const std::map<std::string, std::pair<std::size_t, std::size_t>> counts = {
        {"app", {15, 8}},   {"event", {4, 4}},    {"image", {5, 5}},
        {"menu", {22, 22}}, {"path", {8, 8}},     {"resources", {1, 1}},
        {"tray", {12, 12}}, {"webview", {18, 4}}, {"window", {78, 28}}};
    for (const auto& p : PLUGINS) {
        SCOPED_TRACE(p.name);
        const auto& m = manifests.at("core:" + p.name);
        EXPECT_EQ(p.granted.size() + p.other.size(), counts.at(p.name).first);
        EXPECT_EQ(m.permissions.size(), 2 * counts.at(p.name).first);
        EXPECT_TRUE(m.permission_sets.empty());
        for (const auto& c : p.granted) EXPECT_TRUE(m.permissions.count("deny-" + kebab(c))) << c;
        for (const auto& c : p.other) {
            EXPECT_TRUE(m.permissions.count("allow-" + kebab(c))) << c;
            EXPECT_TRUE(m.permissions.count("deny-" + kebab(c))) << c;
        }
        ASSERT_TRUE(m.default_set.has_value());
        EXPECT_EQ(m.default_set->identifier, "default");
        EXPECT_EQ(m.default_set->description, "");
        const auto& entries = m.default_set->permissions;
        EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), allow_ids(p.granted));
        EXPECT_EQ(entries.size(), counts.at(p.name).second);
    }
    EXPECT_EQ(manifests.at("core:window").permissions.size(), 156u);

    const auto& core = manifests.at("core");
    EXPECT_TRUE(core.permissions.empty());
    ASSERT_TRUE(core.default_set.has_value());
    EXPECT_EQ(core.default_set->permissions,
              words("core:path:default core:event:default core:window:default "
                    "core:webview:default core:app:default core:image:default "
                    "core:resources:default core:menu:default core:tray:default"));
}

TEST(Context, GrantResolvesTo112KeysWithFourEntriesEach) {
    const auto& access = context().access;
    std::set<std::string> want(SHELL_COMMANDS.begin(), SHELL_COMMANDS.end());
    for (const auto& p : PLUGINS)
        for (const auto& c : p.granted) want.insert("plugin:" + p.name + "|" + c);
    ASSERT_EQ(want.size(), 112u);
    std::set<std::string> keys;
    for (const auto& [k, grants] : access.allowed) keys.insert(k);
    EXPECT_EQ(keys, want);
    EXPECT_TRUE(access.denied.empty());
    EXPECT_TRUE(access.has_app_manifest);

    const std::vector<std::string> patterns = {
        std::string(velun::settings::PLATFORM_ORIGIN),
        std::string(velun::settings::PEER_PANEL_ORIGIN),
        "https://*." + std::string(velun::settings::PLATFORM_DOMAIN)};
    const std::vector<std::string> windows = {"main", "velun-battle-*", "private-*"};
    for (const auto& [k, grants] : access.allowed) {
        SCOPED_TRACE(k);
        ASSERT_EQ(grants.size(), 4u);
        EXPECT_TRUE(grants[0].app_local);
        EXPECT_FALSE(grants[0].url.has_value());
        for (std::size_t i = 1; i < 4; ++i) {
            EXPECT_FALSE(grants[i].app_local);
            ASSERT_TRUE(grants[i].url.has_value());
            EXPECT_EQ(grants[i].url->text(), patterns[i - 1]);
        }
        for (const auto& g : grants) {
            EXPECT_EQ(g.windows, windows);
            EXPECT_TRUE(g.webviews.empty());
            EXPECT_FALSE(g.scope_id.has_value());
        }
    }
}

TEST(Context, AccessCheckAdmitsExactlyThePanelWindowsAndOrigins) {
    const std::string domain(velun::settings::PLATFORM_DOMAIN);
    const std::string origin(velun::settings::PLATFORM_ORIGIN);
    const std::string peer(velun::settings::PEER_PANEL_ORIGIN);
    const std::string host = origin.substr(std::string("https://").size());
    struct Case {
        std::string key, window, page;  // page "" is the app-local page
        bool admitted;
    };
    const Case cases[] = {
        {"velun_open_window", "main", origin + "/app/care-board?standalone=1&sv=1", true},
        {"velun_open_window", "main", origin + "/any/where?q=1#frag", true},
        {"velun_open_window", "main", origin, true},
        {"tts_speak", "velun-battle-", origin + "/", true},
        {"tts_speak", "velun-battle-x", origin + "/", true},
        {"tts_speak", "private-", origin + "/", true},
        {"tts_speak", "private-x", origin + "/", true},
        {"tts_speak", "velun-battle", origin + "/", false},
        {"tts_speak", "velun-game", origin + "/", false},
        {"tts_speak", "Main", origin + "/", false},
        {"tts_speak", "xmain", origin + "/", false},
        {"tts_speak", "mainx", origin + "/", false},
        {"tts_speak", "Private-x", origin + "/", false},
        {"tts_speak", "main", "http://" + host + "/", false},
        {"tts_speak", "main", "https://" + host + ":8443/", false},
        {"tts_speak", "main", "https://" + host + ":443/", true},
        {"tts_speak", "main", "https://" + domain + "/", false},
        {"tts_speak", "main", "https://a.b.c." + domain + "/deep", true},
        {"tts_speak", "main", "https://" + domain + ".evil.test/", false},
        {"tts_speak", "main", "https://evil" + domain + "/", false},
        {"tts_speak", "main", "https://other.test/", false},
        {"tts_speak", "main", peer + "/x", true},
        {"tts_speak", "main", "", true},
        {"tts_speak", "velun-game", "", false},
        {"ketra_devtools", "main", origin + "/", true},
        {"ketra_private_window", "private-1", "", true},
        {"ketra_set_options", "main", origin + "/", true},
        {"tts_Speak", "main", origin + "/", false},
        {"tts_speak ", "main", origin + "/", false},
        {"velun_unknown", "main", origin + "/", false},
        {"plugin:window|inner_size", "main", origin + "/", true},
        {"plugin:window|set_size", "main", origin + "/", false},
        {"plugin:window|close", "main", "", false},
        {"plugin:app|name", "main", origin + "/", true},
        {"plugin:app|default_window_icon", "main", origin + "/", false},
        {"plugin:webview|set_webview_zoom", "main", origin + "/", false},
        {"plugin:tray|new", "main", origin + "/", true},
        {"plugin:window|title", "velun-game", origin + "/", false},
        {"window|title", "main", origin + "/", false},
    };
    for (const auto& c : cases) {
        std::optional<fw::Url> url;
        if (!c.page.empty()) {
            auto parsed = fw::Url::parse(c.page);
            ASSERT_TRUE(parsed.ok()) << c.page;
            url = *parsed;
        }
        fw::CallOrigin from{c.window, c.window, c.page.empty(), url ? &*url : nullptr};
        auto r = fw::check_access(context().access, c.key, from);
        EXPECT_EQ(r.ok(), c.admitted) << c.key << " from " << c.window << " on " << c.page;
        if (!r.ok()) {
            EXPECT_EQ(r.error(), "Command " + c.key + " not allowed by ACL");
        }
    }
}

TEST(SemVer, ParsesThreeNumbersWithOptionalPreAndBuild) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"1.0.0", true},
        {"0.0.0", true},
        {"10.20.30", true},
        {"1.0.0-rc.1", true},
        {"1.0.0+build.5", true},
        {"1.0.0-alpha-1+sha.abc", true},
        {"1.0", false},
        {"1", false},
        {"", false},
        {"1.0.0.0", false},
        {"01.0.0", false},
        {"1.0.x", false},
        {"1.0.0-", false},
        {"1.0.0+", false},
        {"1.0.0-a..b", false},
        {"1.0.0-01", false},
        {"-1.0.0", false},
        {"1.0.0 ", false},
        {"99999999999999999999.0.0", false},
    };
    for (const auto& c : cases) {
        auto v = fw::SemVer::parse(c.text);
        EXPECT_EQ(v.ok(), c.ok) << c.text;
        if (v.ok()) {
            EXPECT_EQ(v->to_string(), c.text);
        }
    }
    auto v = *fw::SemVer::parse("2.3.4-beta.2+exp");
    EXPECT_EQ(v.major, 2u);
    EXPECT_EQ(v.minor, 3u);
    EXPECT_EQ(v.patch, 4u);
    EXPECT_EQ(v.pre, "beta.2");
    EXPECT_EQ(v.build, "exp");
}

TEST(ContextDeathTest, BuiltInDataThatDoesNotResolveStopsTheStart) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const velun::ContextSources good{"1.0.0", velun::embedded::manifest_permissions_json,
                                     velun::embedded::manifest_core_plugins_json,
                                     velun::embedded::manifest_panel_access_json};
    auto with = [&](auto change) {
        auto s = good;
        change(s);
        return s;
    };
    const std::string bad_pattern =
        R"({"windows":["main"],"webviews":[],"local":true,"remote":["https://a.test/app"],"permissions":[]})";
    const std::string bad_ref =
        R"({"windows":["main"],"webviews":[],"local":true,"remote":[],"permissions":["allow-nothing"]})";
    EXPECT_EXIT(velun::build_app_context(with([](auto& s) { s.version = "1.0"; }), {}),
                testing::ExitedWithCode(101), "invalid semantic version `1.0`");
    EXPECT_EXIT(velun::build_app_context(with([&](auto& s) { s.access_json = bad_pattern; }), {}),
                testing::ExitedWithCode(101), "invalid url pattern");
    EXPECT_EXIT(velun::build_app_context(with([&](auto& s) { s.access_json = bad_ref; }), {}),
                testing::ExitedWithCode(101), "unknown permission allow-nothing");
    EXPECT_EXIT(velun::build_app_context(with([](auto& s) { s.permissions_json = "{"; }), {}),
                testing::ExitedWithCode(101), "application context");
}

}  // namespace
