// The installable shell: launcher entry, staged install, Debian package, and (as root,
// when asked) a real dpkg install and removal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.hpp"

namespace fs = std::filesystem;

namespace {

// The launcher file and the icon files are named after this, and the launcher's Icon key must
// equal it, or the desktop would not find the icon.
const std::string app_id = "qy.velun.desktop.care-board";
const std::string package = "velun-care-board";
// Expected both as the launcher's Comment and as the first line of the package's Description.
const std::string description = "Velun desktop standalone \u2014 care-board";

// Makes one shell word of any text. Inside single quotes the shell treats just the quote itself
// specially, so it is written as close, escaped quote, reopen: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Outcome {
    // Stays -1 when the command could not be started or did not exit normally, so a comparison
    // with 0 fails in those cases too.
    int status = -1;
    std::string out;  // stdout and stderr together
};

// Runs the command through the shell. The added 2>&1 binds to the last command of a pipeline, so
// callers that need the errors of a whole pipeline, or their own redirection, put braces around
// it. A pipeline's status is likewise that of its last command.
Outcome run(const std::string& cmd) {
    Outcome r;
    FILE* p = popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) r.out.append(buf.data(), n);
    // The output is read to its end before this, so the child is not left blocked on a full pipe
    // while pclose waits for it.
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

// Splits into lines and drops the empty ones, so callers may look at l[0], and front() and back()
// are lines with text.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        if (!l.empty()) out.push_back(l);
    return out;
}

// Relative to the prefix, the same in a staged install and in the package.
const std::set<std::string> expected_files = {
    "bin/velun-care-board",
    "lib/velun-care-board/web-extensions/libvelun-frame-calls.so",
    "share/applications/" + app_id + ".desktop",
    "share/icons/hicolor/32x32/apps/" + app_id + ".png",
    "share/icons/hicolor/128x128/apps/" + app_id + ".png",
    "share/icons/hicolor/256x256/apps/" + app_id + ".png",
    "share/man/man1/velun-care-board.1.gz",
    "share/doc/velun-care-board/copyright",
    "share/doc/velun-care-board/changelog.gz",
};

// The compressed documents, as the build made them for the package.
const std::vector<std::string> gzipped_docs = {"velun-care-board.1.gz", "changelog.gz"};

// Reads the size from the PNG header: 8 bytes of signature, then the length and type of the first
// chunk, 4 bytes each, put the width at 16 and the height at 20, both big-endian. The bytes 0, 0,
// 1, 0 give 256. A missing file leaves the zeros and so fails the size checks.
std::pair<unsigned, unsigned> png_size(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::array<unsigned char, 24> h{};
    in.read(reinterpret_cast<char*>(h.data()), h.size());
    auto be32 = [&](size_t at) {
        return unsigned(h[at]) << 24 | unsigned(h[at + 1]) << 16 | unsigned(h[at + 2]) << 8 |
               unsigned(h[at + 3]);
    };
    return {be32(16), be32(20)};
}

// One package per test run: the tests below only read it.
const fs::path& built_deb() {
    // Both statics are set up on the first call, so cpack runs once and later callers get the same
    // path. The directory comes first because the package is built into it.
    static velun::test::TempDir dir{fs::temp_directory_path() / "velun-pack.XXXXXX"};
    static fs::path deb = [] {
        Outcome r = run(quote(VELUN_CPACK) + " --config " +
                        quote(std::string(VELUN_BINARY_DIR) + "/CPackConfig.cmake") + " -B " +
                        quote(dir.path().string()));
        EXPECT_EQ(r.status, 0) << r.out;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().extension() == ".deb") return e.path();
        // Without a package the path is empty, which callers must test before they use it. ASSERT
        // cannot be used in here because it returns from the function without a value.
        return fs::path();
    }();
    return deb;
}

// The field name goes to the shell unquoted, so it must be a plain word. The trailing newline is
// cut off so that callers can compare the value exactly.
std::string deb_field(const fs::path& deb, const std::string& field) {
    Outcome r = run("dpkg-deb -f " + quote(deb.string()) + " " + field);
    EXPECT_EQ(r.status, 0) << r.out;
    while (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
    return r.out;
}

// "libc6 (>= 2.34), libgtk-3-0 (>= 3.24) | foo" -> {libc6, libgtk-3-0, foo}
std::set<std::string> package_names(const std::string& depends) {
    std::set<std::string> out;
    std::string name;
    bool in_name = true;
    // The added comma ends the last name, which would otherwise not be inserted.
    for (char c : depends + ",") {
        if (c == ',' || c == '|') {
            if (!name.empty()) out.insert(name);
            name.clear();
            in_name = true;
        } else if (c == ' ' || c == '(') {
            // A blank before a name leaves the state as it is; a blank or bracket after one ends
            // it, and the version text is skipped up to the next comma or bar. In "libc6 (>=
            // 2.34), foo" the name stops at "libc6", and "foo" starts after the comma and its
            // blank.
            in_name = name.empty();
        } else if (in_name) {
            name += c;
        }
    }
    return out;
}

}  // namespace

TEST(Package, LauncherEntryIsValidAndNamesTheApplication) {
    Outcome v = run("desktop-file-validate " + quote(VELUN_DESKTOP_FILE));
    EXPECT_EQ(v.status, 0) << v.out;
    EXPECT_EQ(v.out, "");  // no warnings or hints either

    std::map<std::string, std::string> keys;
    std::ifstream in(VELUN_DESKTOP_FILE);
    // Lines are split at their first "=", so a value may hold more of them. Lines without one,
    // such as group headings, are passed over.
    for (std::string l; std::getline(in, l);)
        if (auto eq = l.find('='); eq != std::string::npos)
            keys[l.substr(0, eq)] = l.substr(eq + 1);
    const std::map<std::string, std::string> want = {
        {"Type", "Application"}, {"Name", "Velun-care-board"},    {"Comment", description},
        {"Icon", app_id},        {"Exec", "velun-care-board %u"},
    };
    // A missing key reads as an empty text through operator[], so it shows as a mismatch and does
    // not throw.
    for (const auto& [k, value] : want) EXPECT_EQ(keys[k], value) << k;
    EXPECT_FALSE(keys["Categories"].empty());
}

TEST(Package, StagedInstallHoldsExactlyTheShellEntryAndIcons) {
    // DESTDIR is put in front of the /usr prefix, so the install lands in the temporary directory
    // and the machine's own /usr is not touched.
    velun::test::TempDir dest{fs::temp_directory_path() / "velun-pack.XXXXXX"};
    Outcome r = run("DESTDIR=" + quote(dest.path().string()) + " " + quote(VELUN_CMAKE) +
                    " --install " + quote(VELUN_BINARY_DIR) + " --prefix /usr");
    ASSERT_EQ(r.status, 0) << r.out;

    const fs::path root = dest.path() / "usr";
    std::set<std::string> found;
    // The walk starts at the staging directory, not at usr. A file installed elsewhere then shows
    // up as a path such as "../etc/x" and breaks the comparison below, which catches extra files
    // as well as missing ones.
    for (const auto& e : fs::recursive_directory_iterator(dest.path()))
        if (!e.is_directory()) found.insert(fs::relative(e.path(), root).string());
    EXPECT_EQ(found, expected_files);

    // The 256 px theme slot takes the double-density 128 px file.
    const std::vector<std::pair<std::string, unsigned>> sizes = {
        {"32x32", 32}, {"128x128", 128}, {"256x256", 256}};
    for (const auto& [dir, px] : sizes) {
        auto [w, h] = png_size(root / "share/icons/hicolor" / dir / "apps" / (app_id + ".png"));
        EXPECT_EQ(w, px) << dir;
        EXPECT_EQ(h, px) << dir;
    }
    EXPECT_EQ(fs::status(root / "bin/velun-care-board").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);
}

TEST(Package, DebianPackageCarriesIdentityContentsAndComputedDepends) {
    const fs::path& deb = built_deb();
    ASSERT_FALSE(deb.empty());

    EXPECT_EQ(deb_field(deb, "Package"), package);
    EXPECT_EQ(deb_field(deb, "Version"), "1.0.0");
    // A name and an address, as Debian tools and users write to.
    EXPECT_TRUE(std::regex_match(deb_field(deb, "Maintainer"),
                                 std::regex(R"([^<>@]*[^<>@ ] <[^<>@ ]+@[^<>@ ]+\.[^<>@ ]+>)")))
        << deb_field(deb, "Maintainer");
    // The synopsis, then an extended description of its own.
    const auto description_lines = lines(deb_field(deb, "Description"));
    // The synopsis plus two or more lines of extended text; lines() has already dropped blank
    // ones.
    ASSERT_GE(description_lines.size(), 3u);
    EXPECT_EQ(description_lines[0], description);
    for (size_t i = 1; i < description_lines.size(); ++i)
        EXPECT_EQ(description_lines[i].find(description), std::string::npos) << i;

    Outcome c = run("dpkg-deb -c " + quote(deb.string()));
    ASSERT_EQ(c.status, 0) << c.out;
    std::set<std::string> contents;
    for (const auto& l : lines(c.out)) {
        // The listing starts with the mode string, where "d" marks a directory; the expected set
        // holds files alone.
        if (l[0] == 'd') continue;
        auto at = l.find("./usr/");
        // A packaged file outside /usr fails here. The 6 below is the length of "./usr/", so
        // "./usr/bin/x" is kept as "bin/x".
        ASSERT_NE(at, std::string::npos) << l;
        contents.insert(l.substr(at + 6));
    }
    EXPECT_EQ(contents, expected_files);

    // Every library the executable links against must be covered by a dependency.
    const std::string depends = deb_field(deb, "Depends");
    ASSERT_FALSE(depends.empty());
    const std::set<std::string> depended = package_names(depends);
    // Sed keeps the text between the square brackets of the NEEDED lines, for example "libc.so.6".
    Outcome needed = run("readelf -d " + quote(VELUN_SHELL_EXE) +
                         " | sed -n 's/.*(NEEDED).*\\[\\(.*\\)\\]/\\1/p'");
    ASSERT_EQ(needed.status, 0) << needed.out;
    // The status above is that of sed, so a failing readelf would show as an empty list; without
    // this check the loop would pass with nothing checked.
    ASSERT_FALSE(lines(needed.out).empty());
    for (const auto& soname : lines(needed.out)) {
        // The quotes keep the shell from expanding the star, which is meant for dpkg. Of
        // "libc6:amd64: /usr/lib/..." cut keeps "libc6", the form package_names gives.
        Outcome owner = run("dpkg -S " + quote("*/" + soname) + " | cut -d: -f1");
        ASSERT_EQ(owner.status, 0) << soname << ": " << owner.out;
        bool covered = false;
        // Several packages may own a file of that name; one of them among the dependencies is
        // enough.
        for (const auto& pkg : lines(owner.out)) covered = covered || depended.count(pkg) > 0;
        EXPECT_TRUE(covered) << soname << " is not covered by Depends: " << depends;
    }
}

// gzip -9n: no file name, no time stamp and the best compression, so that two builds of the
// same sources pack the same bytes.
TEST(Package, CompressedDocumentsCarryNoNameOrTimeStamp) {
    for (const auto& doc : gzipped_docs) {
        SCOPED_TRACE(doc);
        std::ifstream in(fs::path(VELUN_DOC_DIR) / doc, std::ios::binary);
        std::array<unsigned char, 10> h{};
        // A file shorter than the ten-byte gzip header fails the read and stops the test before
        // the bytes are judged.
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(h.data()), h.size()));
        EXPECT_EQ(h[0], 0x1f);
        EXPECT_EQ(h[1], 0x8b);
        EXPECT_EQ(h[3] & 0x08, 0) << "file name stored";
        EXPECT_EQ(h[4] | h[5] | h[6] | h[7], 0) << "time stamp stored";
        EXPECT_EQ(h[8], 2) << "not the best compression";
    }
}

// The changelog's one entry is this version's, signed by the package's maintainer: a new
// version or maintainer without a changelog to match shows here.
TEST(Package, ChangelogEntryMatchesThePackage) {
    const fs::path& deb = built_deb();
    ASSERT_FALSE(deb.empty());
    Outcome log = run("gzip -dc " + quote((fs::path(VELUN_DOC_DIR) / "changelog.gz").string()));
    ASSERT_EQ(log.status, 0) << log.out;
    const auto entry = lines(log.out);
    ASSERT_GE(entry.size(), 3u) << log.out;
    // Searching backwards from position 0 can match just at the start, so this is a prefix test:
    // the line must begin "velun-care-board (1.0.0) ".
    EXPECT_EQ(entry.front().rfind(package + " (" + deb_field(deb, "Version") + ") ", 0), 0u)
        << entry.front();
    // With blank lines dropped, the last line is the entry's signature: " -- ", the maintainer,
    // two spaces and the date. A second, older entry below it would put that entry's signature
    // here.
    EXPECT_EQ(entry.back().rfind(" -- " + deb_field(deb, "Maintainer") + "  ", 0), 0u)
        << entry.back();
}

// man(1) as lintian runs it, and groff with every warning on: a clean page prints nothing.
TEST(Package, ManualPageRendersWithoutWarnings) {
    const std::string page = quote((fs::path(VELUN_DOC_DIR) / "velun-care-board.1.gz").string());
    // The braces let run collect the errors of the whole group. In the first command the order of
    // redirections matters: stderr goes to the pipe before stdout is thrown away, so warnings
    // alone are left. In the second, -z stops groff from printing the page.
    for (const std::string& check :
         {"{ LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z " + page +
              " 2>&1 >/dev/null; }",
          "{ gzip -dc " + page + " | groff -ww -man -Tutf8 -z; }"}) {
        Outcome r = run(check);
        EXPECT_EQ(r.status, 0) << check << "\n" << r.out;
        EXPECT_EQ(r.out, "") << check;
    }
    Outcome text = run("LC_ALL=C.UTF-8 MANWIDTH=80 man -l " + page);
    ASSERT_EQ(text.status, 0) << text.out;
    // The line breaks around the name make it match a heading on a line of its own, not a mention
    // within the text.
    for (const char* section : {"SYNOPSIS", "EXIT STATUS", "ENVIRONMENT", "FILES"})
        EXPECT_NE(text.out.find(std::string("\n") + section + "\n"), std::string::npos) << section;
}

// Changes the machine's package database, so it runs only where that is wanted.
TEST(Package, InstallsRunsAndRemovesWithDpkg) {
    const char* wanted = std::getenv("VELUN_PACKAGE_ROUNDTRIP");
    if (geteuid() != 0 || !wanted || std::string(wanted) != "1")
        GTEST_SKIP() << "needs root and VELUN_PACKAGE_ROUNDTRIP=1";
    // This must come before the guard below: otherwise the test would remove a package that was
    // there before it.
    if (run("dpkg-query -W " + package).status == 0)
        GTEST_SKIP() << package << " is already installed here; left alone";
    const fs::path& deb = built_deb();
    ASSERT_FALSE(deb.empty());

    // A failed ASSERT returns from the test, and the destructor still takes the package off. After
    // the normal removal further down it runs once more, and the result is ignored.
    struct Removal {
        ~Removal() { run("dpkg -r " + package); }
    } removal;
    Outcome in = run("dpkg -i " + quote(deb.string()));
    ASSERT_EQ(in.status, 0) << in.out;
    for (const auto& f : expected_files) EXPECT_TRUE(fs::exists("/usr/" + f)) << f;

    std::string bytes;
    {
        std::ifstream exe("/usr/bin/velun-care-board", std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(exe), std::istreambuf_iterator<char>());
    }
    // Looks for the option's text in the installed executable, so a shell built without this mode
    // is reported with a note and not failed.
    if (bytes.find("--velun-signin-state") != std::string::npos) {
        // No display at all: the one-shot mode must not need a window.
        Outcome state =
            run("{ env -u DISPLAY -u WAYLAND_DISPLAY timeout 60 /usr/bin/velun-care-board "
                "--velun-signin-state "
                "2>/dev/null; }");
        EXPECT_EQ(state.status, 0) << state.out;
        // Either answer will do, since it depends on the sign-in state of the machine the test
        // runs on.
        const std::set<std::string> answers = {"shared sign-in: signed in",
                                               "shared sign-in: signed out"};
        auto out = lines(state.out);
        // Stderr was dropped inside the braces, so this counts stdout: the mode must print one
        // line and nothing else.
        ASSERT_EQ(out.size(), 1u) << state.out;
        EXPECT_EQ(answers.count(out[0]), 1u) << out[0];
    } else {
        std::cout << "note: the installed shell has no --velun-signin-state mode yet\n";
    }

    // Removal is done here explicitly, because the guard's destructor checks neither the status
    // nor the files left behind.
    Outcome rm = run("dpkg -r " + package);
    ASSERT_EQ(rm.status, 0) << rm.out;
    for (const auto& f : expected_files) EXPECT_FALSE(fs::exists("/usr/" + f)) << f;
}
