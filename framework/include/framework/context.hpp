// The application context: everything decided when the shell is built.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl.hpp"

namespace fw {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre, build;
    static Result<SemVer> parse(std::string_view text);
    std::string to_string() const;
};

struct PackageIdentity {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct Config {
    std::string product_name;
    std::string version;
    std::string identifier;
    bool global_page_api = true;
};

// Raw 8-bit RGBA pixels, rows top to bottom.
struct Icon {
    std::string_view rgba;
    std::uint32_t width = 0, height = 0;
};

struct AssetTable {
    std::map<std::string, std::string_view> entries;  // key "/index.html" -> brotli bytes
    std::vector<std::string> csp_hashes;
    std::map<std::string, std::vector<std::string>> page_csp_hashes;
};

struct AppContext {
    Config config;
    PackageIdentity package;
    Icon window_icon;
    AssetTable assets;
    std::map<std::string, PermissionManifest> manifests;
    ResolvedAccess access;
    std::vector<std::string_view> page_scripts;
};

}  // namespace fw
