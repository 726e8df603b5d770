// The path group: POSIX path operations on texts (nothing here touches the file system) and
// the base directories of the user and of the application.
//
// Arguments: basename {path, ext?}, dirname {path}, extname {path} (the extension without
// its dot), is_absolute {path}, normalize {path}, join {paths: [text]} (joined, then
// normalized), resolve {paths: [text]} (from the working directory, a later absolute part
// starting over), resolve_directory {directory, path?}. `directory` is a name from the table
// below (case, '_' and '-' ignored: "appData", "app_data") or its number there. The
// application's own directories are named by its identifier.
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <optional>
#include <string>
#include <vector>

#include "plugin_args.hpp"

namespace fw::plugin {
namespace {

// Answers path commands by reading arguments into strings, running a small text function on them
// and settling the call's resolver with a result or an error. The text functions build on one
// another: join and resolve glue parts together and hand the result to normalize, while
// basename_of and dirname_of first drop trailing slashes. Base directories come from a constant
// table that pairs a name with a finder function. A finder answers nullopt when it has no
// directory to give, and the command turns that into a rejection.
std::string strip_trailing_slashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Splits the text at slashes and uses `parts` as a stack, so "/a/./b//../c" pushes a and b, pops
// b, pushes c and gives "/a/c". Symbolic links are not consulted, and a trailing slash is lost.
std::string normalize(const std::string& p) {
    if (p.empty()) return ".";
    bool absolute = p.front() == '/';
    std::vector<std::string> parts;
    size_t at = 0;
    // The bound is inclusive so that a path ending in a slash still yields its last, empty piece.
    // After the final piece `at` becomes size + 1, which ends the loop.
    while (at <= p.size()) {
        size_t end = p.find('/', at);
        if (end == std::string::npos) end = p.size();
        std::string part = p.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." removes the name before it, but it cannot cancel another "..": "a/../../b"
            // becomes "../b". In an absolute path a surplus ".." is dropped, since the root has no
            // parent, so "/../b" becomes "/b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
            continue;
        }
        parts.push_back(std::move(part));
    }
    std::string out = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    // A relative path whose names all cancel out, such as "a/..", leaves nothing and is written as
    // ".". An absolute one still has its "/".
    return out.empty() ? "." : out;
}

// Empty parts are skipped so they cannot add a slash: without that, a leading "" before "/b" or
// "b" would have to be told apart from the root. An absolute later part does not start over here:
// "a" and "/b" give "a/b". No usable part at all gives ".".
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (auto& p : parts) {
        if (p.empty()) continue;
        if (!out.empty() && out.back() != '/') out += '/';
        out += p;
    }
    return normalize(out);
}

std::string cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

// Walks from the last part to the first, putting each one in front of what is gathered, and stops
// at the first absolute part it meets. For "a", "/b", "c" it gathers "c", then "/b/c", and never
// looks at "a".
std::string resolve(const std::vector<std::string>& parts) {
    std::string out;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (it->empty()) continue;
        out = out.empty() ? *it : *it + "/" + out;
        if (it->front() == '/') return normalize(out);
    }
    // Reached only when no part was absolute, so the working directory goes in front. An empty
    // list answers the working directory itself.
    return normalize(out.empty() ? cwd() : cwd() + "/" + out);
}

// The root and the empty path both give an empty string, which callers must treat as having no
// file name. "/a/b/" gives "b".
std::string basename_of(const std::string& p) {
    std::string s = strip_trailing_slashes(p);
    if (s == "/") return {};
    auto slash = s.rfind('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

std::string dirname_of(const std::string& p) {
    std::string s = strip_trailing_slashes(p);
    auto slash = s.rfind('/');
    if (slash == std::string::npos) return ".";
    // The second stripping handles doubled separators: "/a//b" is cut to "/a/" and then becomes
    // "/a". For "/a" the cut leaves nothing, which stands for the root.
    std::string d = strip_trailing_slashes(s.substr(0, slash));
    return d.empty() ? "/" : d;
}

// One element that is not a text fails the whole call instead of being skipped. An empty array is
// accepted.
Result<std::vector<std::string>> arg_paths(const Invoke& call) {
    auto v = arg_required(call, "paths");
    if (!v) return fail(std::move(v).error());
    if (!(*v)->is_array()) return fail(bad_arg(call, "paths", "expected an array of texts"));
    std::vector<std::string> out;
    for (const auto& e : **v) {
        if (!e.is_string()) return fail(bad_arg(call, "paths", "expected an array of texts"));
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Turns a null or empty C string into "not known". The result owns a copy, so the table's finders
// may pass the c_str() of a temporary that dies at the end of the statement.
std::optional<std::string> text_dir(const char* d) {
    if (!d || !*d) return std::nullopt;
    return std::string(d);
}

// GLib answers null for a user directory that is not configured, which becomes nullopt here.
std::optional<std::string> special(GUserDirectory d) {
    return text_dir(g_get_user_special_dir(d));
}

std::optional<std::string> executable_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    // readlink writes no terminating zero, so the string must be built from the returned length.
    return dirname_of(std::string(buf, size_t(n)));
}

// A table row. `find` is a plain function pointer, so the finders cannot capture anything; the
// application identifier is handed in on each call, and rows that do not depend on it ignore it.
struct BaseDir {
    const char* name;
    std::optional<std::string> (*find)(const std::string& identifier);
};

std::string under(const char* base, const std::string& id) {
    return join({base, id});
}

// Numbered from 1 in this order.
const BaseDir BASE_DIRS[] = {
    {"appCache",
     [](const std::string& id) { return text_dir(under(g_get_user_cache_dir(), id).c_str()); }},
    {"appConfig",
     [](const std::string& id) { return text_dir(under(g_get_user_config_dir(), id).c_str()); }},
    {"appData",
     [](const std::string& id) { return text_dir(under(g_get_user_data_dir(), id).c_str()); }},
    {"appLocalData",
     [](const std::string& id) { return text_dir(under(g_get_user_data_dir(), id).c_str()); }},
    {"appLog",
     [](const std::string& id) {
         // Logs sit below the application's data directory, as <data>/<identifier>/logs.
         return text_dir(join({g_get_user_data_dir(), id, "logs"}).c_str());
     }},
    {"audio", [](const std::string&) { return special(G_USER_DIRECTORY_MUSIC); }},
    {"cache", [](const std::string&) { return text_dir(g_get_user_cache_dir()); }},
    {"config", [](const std::string&) { return text_dir(g_get_user_config_dir()); }},
    {"data", [](const std::string&) { return text_dir(g_get_user_data_dir()); }},
    {"desktop", [](const std::string&) { return special(G_USER_DIRECTORY_DESKTOP); }},
    {"document", [](const std::string&) { return special(G_USER_DIRECTORY_DOCUMENTS); }},
    {"download", [](const std::string&) { return special(G_USER_DIRECTORY_DOWNLOAD); }},
    {"executable",
     [](const std::string&) {
         return text_dir(join({g_get_home_dir(), ".local/bin"}).c_str());
     }},
    {"font",
     [](const std::string&) {
         return text_dir(join({g_get_user_data_dir(), "fonts"}).c_str());
     }},
    {"home", [](const std::string&) { return text_dir(g_get_home_dir()); }},
    {"localData", [](const std::string&) { return text_dir(g_get_user_data_dir()); }},
    {"picture", [](const std::string&) { return special(G_USER_DIRECTORY_PICTURES); }},
    {"public", [](const std::string&) { return special(G_USER_DIRECTORY_PUBLIC_SHARE); }},
    {"resource", [](const std::string&) { return executable_dir(); }},
    {"runtime", [](const std::string&) { return text_dir(g_get_user_runtime_dir()); }},
    {"temp", [](const std::string&) { return text_dir(g_get_tmp_dir()); }},
    {"template", [](const std::string&) { return special(G_USER_DIRECTORY_TEMPLATES); }},
    {"video", [](const std::string&) { return special(G_USER_DIRECTORY_VIDEOS); }},
};

// Applied to both the wanted name and the table's names, so "app_data", "App-Data" and "appData"
// all compare as "appdata". The cast to unsigned char is needed because tolower is undefined for
// negative values other than EOF.
std::string folded(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '_' && c != '-') out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The pointer refers to a row of the static table, so it stays valid and the caller does not own
// it.
Result<const BaseDir*> arg_base_dir(const Invoke& call) {
    auto v = arg_required(call, "directory");
    if (!v) return fail(std::move(v).error());
    const json& d = **v;
    constexpr size_t count = sizeof BASE_DIRS / sizeof BASE_DIRS[0];
    if (d.is_number_unsigned() || d.is_number_integer()) {
        auto n = d.get<std::int64_t>();
        // Pages send these numbers, so inserting or reordering rows changes what an existing
        // number means. Number 1 is "appCache" at index 0; zero, negative and too large numbers
        // fall through to the error below.
        if (n >= 1 && size_t(n) <= count) return &BASE_DIRS[n - 1];
    } else if (d.is_string()) {
        std::string want = folded(d.get<std::string>());
        for (const auto& b : BASE_DIRS)
            if (folded(b.name) == want) return &b;
    }
    return fail(bad_arg(call, "directory", "unknown base directory " + json_text(d)));
}

// Every command that takes one path.
template <class F>
void with_path(Invoke& call, F f) {
    // `f` runs before this function returns, which is why the callers' lambdas may capture `call`
    // by reference.
    auto p = arg_text(call, "path");
    if (!p) return call.resolver.reject(p.error());
    f(*p);
}

}  // namespace

void register_path_plugin(Group& g) {
    g.add("normalize", [](Invoke&& call) {
        with_path(call, [&](const std::string& p) { call.resolver.resolve(normalize(p)); });
    });
    g.add("is_absolute", [](Invoke&& call) {
        with_path(call,
                  [&](const std::string& p) { call.resolver.resolve(!p.empty() && p[0] == '/'); });
    });
    g.add("dirname", [](Invoke&& call) {
        with_path(call, [&](const std::string& p) {
            if (p.empty()) return call.resolver.reject("the path is empty");
            call.resolver.resolve(dirname_of(p));
        });
    });
    g.add("basename", [](Invoke&& call) {
        with_path(call, [&](const std::string& p) {
            auto ext = arg_opt_text(call, "ext");
            if (!ext) return call.resolver.reject(ext.error());
            std::string base = basename_of(p);
            if (base.empty()) return call.resolver.reject("path " + p + " has no file name");
            // The suffix is compared literally, dot included: "a.txt" with ".txt" gives "a", but
            // with "txt" it gives "a.". The size must be strictly larger so that a file named just
            // ".txt" keeps its name.
            if (*ext && !(*ext)->empty() && base.size() > (*ext)->size() &&
                base.compare(base.size() - (*ext)->size(), std::string::npos, **ext) == 0)
                base.resize(base.size() - (*ext)->size());
            call.resolver.resolve(base);
        });
    });
    g.add("extname", [](Invoke&& call) {
        with_path(call, [&](const std::string& p) {
            std::string base = basename_of(p);
            auto dot = base.rfind('.');
            // A leading dot marks a hidden file, not an extension, so ".bashrc" is rejected, as is
            // a name ending in a dot. "a.tar.gz" answers "gz", because the last dot counts.
            if (dot == std::string::npos || dot == 0 || dot + 1 == base.size())
                return call.resolver.reject("path " + p + " has no extension");
            call.resolver.resolve(base.substr(dot + 1));
        });
    });
    g.add("join", [](Invoke&& call) {
        auto parts = arg_paths(call);
        if (!parts) return call.resolver.reject(parts.error());
        call.resolver.resolve(join(*parts));
    });
    g.add("resolve", [](Invoke&& call) {
        auto parts = arg_paths(call);
        if (!parts) return call.resolver.reject(parts.error());
        call.resolver.resolve(resolve(*parts));
    });
    g.add("resolve_directory", [](Invoke&& call) {
        auto dir = arg_base_dir(call);
        if (!dir) return call.resolver.reject(dir.error());
        auto rel = arg_opt_text(call, "path");
        if (!rel) return call.resolver.reject(rel.error());
        const std::string& id = call.message.app().context().config.identifier;
        // The rows whose names start with "app" are the ones that add the identifier. With an
        // empty one join would skip it and answer the shared directory, so the call is rejected
        // first. A new row that uses the identifier needs the same prefix.
        if (id.empty() && std::string((*dir)->name).rfind("app", 0) == 0)
            return call.resolver.reject("the application has no identifier");
        auto base = (*dir)->find(id);
        if (!base)
            return call.resolver.reject(std::string("the ") + (*dir)->name +
                                        " directory is not known on this system");
        // Being a join, an absolute `path` is still placed below the base: "/x" under "/home/u"
        // gives "/home/u/x".
        call.resolver.resolve(*rel ? join({*base, **rel}) : normalize(*base));
    });
}

}  // namespace fw::plugin
