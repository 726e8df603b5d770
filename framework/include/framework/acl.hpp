// Access-control records and the per-call access check.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/result.hpp"
#include "framework/url.hpp"

namespace fw {

struct Permission {
    std::string identifier;
    std::optional<std::string> description;
    std::vector<std::string> commands_allow;
    std::vector<std::string> commands_deny;
};

struct PermissionSet {
    std::string identifier;
    std::string description;
    std::vector<std::string> permissions;
};

struct PermissionManifest {
    std::optional<PermissionSet> default_set;
    std::map<std::string, Permission> permissions;
    std::map<std::string, PermissionSet> permission_sets;
};

// The key of the application's own manifest among the context's manifests.
inline constexpr std::string_view APP_MANIFEST_KEY = "__app__";

// Glob over a whole label: '*' any run, '?' one character, [...] a class.
bool glob_match(std::string_view pattern, std::string_view text);

// A remote-page pattern of scheme and host ("*" in the host matches any run, dots included); path,
// query and fragment match anything; no port in the pattern accepts only the default port.
class UrlPattern {
  public:
    static Result<UrlPattern> compile(std::string_view text);
    bool matches(const Url& url) const;
    const std::string& text() const { return text_; }

  private:
    std::string text_, scheme_, host_;
    std::optional<std::uint16_t> port_;
};

struct CommandGrant {
    bool app_local = false;  // else remote with `url`
    std::optional<UrlPattern> url;
    std::vector<std::string> windows;   // glob patterns on the window label
    std::vector<std::string> webviews;  // glob patterns on the web view label
    std::optional<std::uint64_t> scope_id;
};

struct ResolvedAccess {
    std::map<std::string, std::vector<CommandGrant>> allowed;
    std::map<std::string, std::vector<CommandGrant>> denied;
    bool has_app_manifest = false;
};

// What the check knows of the calling page.
struct CallOrigin {
    std::string_view window_label;
    std::string_view webview_label;
    bool app_local = false;
    const Url* url = nullptr;  // remote pages only
};

// The refusal text of `key`: "Command {} not allowed by ACL".
std::string acl_refusal(std::string_view key);

// Ok when admitted; otherwise the refusal text of `key`.
Status check_access(const ResolvedAccess& access, std::string_view key, const CallOrigin& from);

}  // namespace fw
