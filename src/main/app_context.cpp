/*
 * Builds the framework's application context from settings and JSON texts compiled into the
 * program. It turns command lists into permission manifests, expands the access grant's permission
 * references against them, and records which windows, webviews and pages each command is granted
 * or denied to. The manifests must be complete before the grant is resolved. Helpers report bad
 * data by throwing; build_app_context catches that, prints it and ends the process with
 * CONTEXT_FAILURE_STATUS. context_on_big_stack runs the whole build on a separate thread and waits
 * for it, so its caller still gets a plain return value.
 */
#include "main/app_context.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <velun/settings.hpp>

namespace velun::embedded {
extern const std::string_view index_html_br;
extern const std::string_view page_api_js;
extern const std::string_view window_icon_rgba;
extern const std::string_view manifest_permissions_json;
extern const std::string_view manifest_core_plugins_json;
extern const std::string_view manifest_panel_access_json;
}  // namespace velun::embedded

namespace velun {

namespace {

using json = nlohmann::json;

constexpr std::uint32_t ICON_SIDE = 32;
constexpr std::string_view CORE_PREFIX = "core:";
// Set references nest (core -> core:window -> permission); anything deeper is a loop.
constexpr int MAX_SET_DEPTH = 8;

struct BuildError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Used for permission identifiers only: "set_title" becomes "set-title" there, while command keys
// keep the underscore.
std::string kebab(std::string_view command) {
    std::string out(command);
    for (char& c : out)
        if (c == '_') c = '-';
    return out;
}

// Returns a reference into object, which must outlive it; where names the place in the error text.
const json& member(const json& object, const char* key, std::string_view where) {
    if (!object.is_object() || !object.contains(key))
        throw BuildError(std::string(where) + ": missing \"" + key + "\"");
    return object.at(key);
}

std::vector<std::string> text_list(const json& value, std::string_view where) {
    if (!value.is_array()) throw BuildError(std::string(where) + ": not a list");
    std::vector<std::string> out;
    for (const auto& item : value) {
        if (!item.is_string()) throw BuildError(std::string(where) + ": not a list of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

// One allow and one deny permission per command.
fw::PermissionManifest command_manifest(const std::vector<std::string>& commands,
                                        std::string_view where) {
    fw::PermissionManifest m;
    for (const auto& command : commands) {
        fw::Permission allow{"allow-" + kebab(command), std::nullopt, {command}, {}};
        fw::Permission deny{"deny-" + kebab(command), std::nullopt, {}, {command}};
        // Both identifiers come from the same kebab text, so testing the allow one covers the
        // pair. "a_b" and "a-b" collide here as well, since both give "allow-a-b".
        if (m.permissions.count(allow.identifier))
            throw BuildError(std::string(where) + ": command " + command + " declared twice");
        m.permissions.emplace(allow.identifier, std::move(allow));
        m.permissions.emplace(deny.identifier, std::move(deny));
    }
    return m;
}

fw::PermissionSet default_set(std::vector<std::string> entries) {
    return fw::PermissionSet{"default", "", std::move(entries)};
}

void add_manifests(std::map<std::string, fw::PermissionManifest>& manifests,
                   const ContextSources& src) {
    const json shell = json::parse(src.permissions_json);
    manifests.emplace(
        fw::APP_MANIFEST_KEY,
        command_manifest(text_list(member(shell, "commands", "permissions"), "permissions"),
                         "permissions"));

    const json core = json::parse(src.core_plugins_json);
    for (const auto& [name, plugin] : member(core, "plugins", "core plugins").items()) {
        const std::string key = std::string(CORE_PREFIX) + name;
        auto m = command_manifest(text_list(member(plugin, "commands", key), key), key);
        auto entries = text_list(member(plugin, "default", key), key);
        // A plugin's default may name only its own permissions, in bare form; a misspelt one fails
        // the build even if no grant uses that plugin.
        for (const auto& id : entries)
            if (!m.permissions.count(id)) throw BuildError(key + ": unknown permission " + id);
        m.default_set = default_set(std::move(entries));
        manifests.emplace(key, std::move(m));
    }
    // This manifest holds no permissions of its own, only a default set. Its entries are not
    // checked here but when a reference expands them.
    fw::PermissionManifest umbrella;
    umbrella.default_set = default_set(
        text_list(member(member(core, "core", "core plugins"), "default", "core"), "core"));
    // Dropping the colon from the prefix gives the key "core", so "core:default" reaches this set.
    manifests.emplace(std::string(CORE_PREFIX.substr(0, CORE_PREFIX.size() - 1)),
                      std::move(umbrella));
}

// The key a page calls a manifest's command by.
std::string command_key(std::string_view manifest, std::string_view command) {
    // Example: "core:window" with "set_title" gives "plugin:window|set_title", while an app
    // command keeps its bare name.
    if (manifest == fw::APP_MANIFEST_KEY) return std::string(command);
    std::string_view plugin = manifest;
    if (plugin.substr(0, CORE_PREFIX.size()) == CORE_PREFIX)
        plugin.remove_prefix(CORE_PREFIX.size());
    return "plugin:" + std::string(plugin) + "|" + std::string(command);
}

// Sets drop repeats reached through several references. A command may stand in both; nothing here
// settles which wins.
struct Expanded {
    std::set<std::string> allow, deny;
};

// A reference is "manifest:identifier", or a bare identifier of the manifest `home`.
void expand(const std::map<std::string, fw::PermissionManifest>& manifests, const std::string& ref,
            const std::string& home, int depth, Expanded& out) {
    // Depth counts from 0, so eight nested sets pass, and a set that contains itself ends in an
    // error rather than endless recursion.
    if (depth > MAX_SET_DEPTH) throw BuildError("permission sets nest too deep at " + ref);
    // The last colon splits the text because manifest keys may contain one:
    // "core:window:allow-close" gives "core:window" and "allow-close".
    auto colon = ref.rfind(':');
    std::string key = colon == std::string::npos ? home : ref.substr(0, colon);
    std::string id = colon == std::string::npos ? ref : ref.substr(colon + 1);
    auto m = manifests.find(key);
    if (m == manifests.end()) throw BuildError("unknown permission " + ref);
    const fw::PermissionSet* set = nullptr;
    if (id == "default" && m->second.default_set) set = &*m->second.default_set;
    // A named set called "default" takes precedence over default_set, and any set over a
    // permission with the same identifier.
    if (auto s = m->second.permission_sets.find(id); s != m->second.permission_sets.end())
        set = &s->second;
    if (set != nullptr) {
        // The set's own manifest becomes home, so its bare entries resolve there and not where the
        // reference was written.
        for (const auto& entry : set->permissions) expand(manifests, entry, key, depth + 1, out);
        return;
    }
    auto p = m->second.permissions.find(id);
    if (p == m->second.permissions.end()) throw BuildError("unknown permission " + ref);
    for (const auto& c : p->second.commands_allow) out.allow.insert(command_key(key, c));
    for (const auto& c : p->second.commands_deny) out.deny.insert(command_key(key, c));
}

std::string with_settings(std::string text) {
    struct Setting {
        std::string_view name, value;
    };
    const Setting settings[] = {{"{PLATFORM_ORIGIN}", settings::PLATFORM_ORIGIN},
                                {"{PEER_PANEL_ORIGIN}", settings::PEER_PANEL_ORIGIN},
                                {"{PLATFORM_DOMAIN}", settings::PLATFORM_DOMAIN}};
    for (const auto& s : settings) {
        // The search resumes after the inserted value, so a value containing its own placeholder
        // cannot loop for ever.
        for (auto at = text.find(s.name); at != std::string::npos;
             at = text.find(s.name, at + s.value.size()))
            text.replace(at, s.name.size(), s.value);
    }
    // Any brace still left is taken for an unknown placeholder, so patterns cannot use "{" for
    // themselves.
    if (text.find('{') != std::string::npos) throw BuildError("unknown setting in " + text);
    return text;
}

// Every command gets the same list of grants: one for the app's own pages when local is true and
// one for each remote pattern, all with the same windows and webviews.
fw::ResolvedAccess resolve_access(const std::map<std::string, fw::PermissionManifest>& manifests,
                                  std::string_view access_json) {
    const json grant = json::parse(access_json);
    const std::string where = "access grant";
    const auto windows = text_list(member(grant, "windows", where), where);
    const auto webviews = text_list(member(grant, "webviews", where), where);

    std::vector<fw::CommandGrant> grants;
    if (member(grant, "local", where).get<bool>()) {
        fw::CommandGrant g;
        g.app_local = true;
        g.windows = windows;
        g.webviews = webviews;
        grants.push_back(std::move(g));
    }
    for (const auto& text : text_list(member(grant, "remote", where), where)) {
        auto pattern = fw::UrlPattern::compile(with_settings(text));
        if (!pattern) throw BuildError(pattern.error());
        fw::CommandGrant g;
        g.url = std::move(*pattern);
        g.windows = windows;
        g.webviews = webviews;
        grants.push_back(std::move(g));
    }

    Expanded expanded;
    // Bare references in the grant belong to the app's own manifest.
    for (const auto& ref : text_list(member(grant, "permissions", where), where))
        expand(manifests, ref, std::string(fw::APP_MANIFEST_KEY), 0, expanded);

    fw::ResolvedAccess access;
    for (const auto& key : expanded.allow) access.allowed.emplace(key, grants);
    for (const auto& key : expanded.deny) access.denied.emplace(key, grants);
    access.has_app_manifest = manifests.count(std::string(fw::APP_MANIFEST_KEY)) != 0;
    return access;
}

fw::AppContext build(const ContextSources& src, fw::AssetTable assets) {
    fw::AppContext ctx;
    ctx.config.product_name = std::string(settings::PRODUCT_NAME);
    ctx.config.version = std::string(src.version);
    ctx.config.identifier = std::string(settings::IDENTIFIER);
    ctx.config.global_page_api = true;
    ctx.assets = std::move(assets);

    auto version = fw::SemVer::parse(src.version);
    if (!version) throw BuildError(version.error());
    ctx.package =
        fw::PackageIdentity{ctx.config.product_name, std::move(*version), "Velun",
                            "Velun desktop standalone \u2014 care-board", "velun_care_board"};

    // 32 x 32 pixels at 4 bytes each need exactly 4096 bytes.
    if (embedded::window_icon_rgba.size() != ICON_SIDE * ICON_SIDE * 4)
        throw BuildError("window icon is not 32x32 RGBA");
    ctx.window_icon = fw::Icon{embedded::window_icon_rgba, ICON_SIDE, ICON_SIDE};

    add_manifests(ctx.manifests, src);
    ctx.access = resolve_access(ctx.manifests, src.access_json);
    ctx.page_scripts = {embedded::page_api_js};
    return ctx;
}

constexpr std::size_t CONTEXT_STACK_SIZE = 8 * 1024 * 1024;

void* build_context(void* out) {
    // Linux allows 15 characters for a thread name; a longer one would be refused, and the result
    // is not checked.
    pthread_setname_np(pthread_self(), "app-context");
    auto* slot = static_cast<std::optional<fw::AppContext>*>(out);
    // Builds in place in the waiting caller's optional, which stays alive because the caller joins
    // before it returns.
    slot->emplace(generate_app_context(embedded_asset_table()));
    return nullptr;
}

}  // namespace

fw::AssetTable embedded_asset_table() {
    fw::AssetTable table;
    table.entries.emplace("/index.html", embedded::index_html_br);
    return table;
}

// Either returns a complete context or does not return at all. JSON parse and type errors derive
// from std::exception, so they are caught along with BuildError.
fw::AppContext build_app_context(const ContextSources& sources, fw::AssetTable assets) {
    try {
        return build(sources, std::move(assets));
    } catch (const std::exception& e) {
        // Built-in data that does not resolve is a fault of the build, not of the user.
        std::fprintf(stderr, "error while building the application context: %s\n", e.what());
    }
    std::exit(CONTEXT_FAILURE_STATUS);
}

fw::AppContext generate_app_context(fw::AssetTable assets) {
    return build_app_context(
        {settings::VERSION, embedded::manifest_permissions_json,
         embedded::manifest_core_plugins_json, embedded::manifest_panel_access_json},
        std::move(assets));
}

fw::AppContext context_on_big_stack() {
    std::optional<fw::AppContext> context;
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    // Each step runs only if the former succeeded, so rc holds the first failure; pthread calls
    // return the error code instead of setting errno.
    if (rc == 0) rc = pthread_attr_setstacksize(&attr, CONTEXT_STACK_SIZE);
    pthread_t thread{};
    if (rc == 0) rc = pthread_create(&thread, &attr, build_context, &context);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
        std::exit(CONTEXT_FAILURE_STATUS);
    }
    // After the join the thread's writes to context are visible here, so it is read without a
    // lock.
    pthread_join(thread, nullptr);
    if (!context) {
        std::fputs("unable to build the application context\n", stderr);
        std::exit(CONTEXT_FAILURE_STATUS);
    }
    return std::move(*context);
}

}  // namespace velun
