/*
 * Tests updating from the small helpers, which clean the installer name, decode base64, compute
 * the percentage and choose the directory, up to whole downloads. A download lives in an
 * UpdateSlot: update_begin creates an empty file and records it, update_chunk decodes and appends,
 * and update_install checks the size and starts the installer. The ShellUpdate fixture points
 * TMPDIR at a private directory and puts a fake xdg-open first on PATH. Started programs run on
 * after the call returns, so the tests poll for the files they write.
 */
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "main/update.hpp"
#include "support/files.hpp"
#include "unit/shell_test_env.hpp"

namespace fs = std::filesystem;

namespace velun::test {
namespace {

std::string bytes_text(const std::vector<std::uint8_t>& b) {
    return {b.begin(), b.end()};
}

// Waits (bounded) for a file that a child process writes.
bool wait_for_file(const fs::path& p) {
    for (int i = 0; i < 500; ++i) {
        std::error_code ec;
        // The shell creates a redirected file before the command writes to it, so existence alone
        // could be seen too early. The error_code forms keep a file that is not there yet from
        // throwing.
        if (fs::exists(p, ec) && fs::file_size(p, ec) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(ShellInstallerName, Sanitised) {
    // The steps run in order: keep what follows the last slash or backslash, drop characters other
    // than ASCII letters, digits, dot, dash and underscore, then strip dots at both ends.
    // "../../some dir/my setup.exe" becomes "my setup.exe" and then "mysetup.exe". The extension
    // is matched without regard to case but returned as given. With 124 + 4 characters the long
    // name sits exactly on the limit of 128.
    const std::pair<std::string, std::string> accepted[] = {
        {"../../some dir/my setup.exe", "mysetup.exe"},
        {"C:\\Users\\me\\Velun-Care.APPIMAGE", "Velun-Care.APPIMAGE"},
        {"...setup.exe...", "setup.exe"},
        {"velun_1.0.0_amd64.deb", "velun_1.0.0_amd64.deb"},
        {"Velun.MSI", "Velun.MSI"},
        {std::string(124, 'a') + ".deb", std::string(124, 'a') + ".deb"},
        {"a+b(c)=d.exe", "abcd.exe"},
    };
    for (const auto& [in, out] : accepted) {
        auto r = sanitize_installer_name(in);
        ASSERT_TRUE(r.ok()) << in << ": " << r.error();
        EXPECT_EQ(*r, out);
    }
    // The Persian name loses its letters and leaves ".exe"; stripping the dot gives "exe", which
    // has no extension any more and is refused as a kind, just like "deb". "setup.exe/" has
    // nothing after its last slash and so fails earlier, as a name. One more "a" than in the
    // accepted table makes 129 characters.
    const std::pair<std::string, std::string> refused[] = {
        {"", "bad installer name"},
        {"....", "bad installer name"},
        {"downloads/", "bad installer name"},
        {"..\\", "bad installer name"},
        {std::string(125, 'a') + ".deb", "bad installer name"},
        {"ولون.exe", "unsupported installer kind"},
        {"setup.zip", "unsupported installer kind"},
        {"setup.exe.txt", "unsupported installer kind"},
        {"setup.exe/", "bad installer name"},
        {"deb", "unsupported installer kind"},
    };
    for (const auto& [in, text] : refused) {
        auto r = sanitize_installer_name(in);
        ASSERT_FALSE(r.ok()) << in;
        EXPECT_EQ(r.error(), text) << in;
    }
}

TEST(ShellBase64, WhitespaceSkippedFirstPadEndsAnythingElseRefuses) {
    // Padding is optional: the seven digits of "SGVsbG8" carry 42 bits, which make five bytes with
    // two bits left over. Nothing after the first '=' is examined, not even bytes that would be
    // refused before it.
    const std::pair<std::string, std::string> decoded[] = {
        {"SGVsbG8=", "Hello"},
        {"SGVs\nbG8=", "Hello"},
        {" SG\tVs\r\nbG8 =", "Hello"},
        {"SGVsbG8", "Hello"},
        {"SGVsbG8=-_!\xff then anything", "Hello"},
        {"SGVsbG8==", "Hello"},
        {"", ""},
        {"=", ""},
        {"S", ""},  // leftover bits dropped
        {"+/+/", "\xfb\xff\xbf"},
    };
    for (const auto& [in, out] : decoded) {
        auto r = decode_base64(in);
        ASSERT_TRUE(r.ok()) << in;
        EXPECT_EQ(*r, out) << in;
    }
    // The '-' and '_' of the URL alphabet are not accepted, and a vertical tab is not among the
    // skipped blanks. The last entry needs its explicit length, since the literal would otherwise
    // end at the NUL and leave a valid "SG".
    const std::vector<std::string> refused = {"SGVs-bG8=",
                                              "SGVs_bG8=",
                                              "SGVs\vbG8",
                                              "SGVs\x01",
                                              "SGVs\xc3\xa9",
                                              "SGVs.bG8",
                                              std::string("SG\0Vs", 5)};
    for (const auto& bad : refused) {
        auto r = decode_base64(bad);
        ASSERT_FALSE(r.ok()) << bad;
        EXPECT_EQ(r.error(), "bad base64");
    }
}

TEST(ShellBase64, AgreesWithOpenSsl) {
    std::vector<std::uint8_t> data(3001);
    // 151 is odd, so any 256 neighbouring indices run through all byte values.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 151 + 7);
    for (std::size_t len : {0u, 1u, 2u, 3u, 4u, 57u, 1000u, 3001u}) {
        // EVP_EncodeBlock writes four digits for every three bytes begun, plus a closing NUL that
        // its return value does not count. For 4 bytes that is 8 digits and room for 9; the resize
        // below cuts the NUL off again, which decode_base64 would refuse.
        std::string enc(4 * ((len + 2) / 3) + 1, '\0');
        int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(enc.data()), data.data(),
                                static_cast<int>(len));
        enc.resize(static_cast<std::size_t>(n));
        auto r = decode_base64(enc);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(*r, std::string(data.begin(), data.begin() + len)) << len;
    }
}

// Whitespace or a bad digit at any offset, so runs of whole quads meet every other case.
TEST(ShellBase64, BreaksAtEveryOffset) {
    std::vector<std::uint8_t> data(300);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 37 + 11);
    // 300 bytes are exactly 100 groups of three, so the text has 400 digits and no '='. This
    // matters for the bad digit below: after a pad it would be ignored, but here it is met at
    // every offset, the very end included.
    std::string enc(4 * 100 + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(enc.data()), data.data(), 300);
    enc.resize(static_cast<std::size_t>(n));
    for (std::size_t at = 0; at <= enc.size(); ++at) {
        std::string spaced = enc.substr(0, at) + "\r\n" + enc.substr(at);
        auto r = decode_base64(spaced);
        ASSERT_TRUE(r.ok()) << at;
        EXPECT_EQ(*r, bytes_text(data)) << at;
        std::string bad = enc.substr(0, at) + "." + enc.substr(at);
        EXPECT_FALSE(decode_base64(bad).ok()) << at;
    }
}

TEST(ShellUpdateProgress, Percent) {
    // Halves round up, so 1 of 200 is 1 and 199 of 200 is already 100; a result of 100 does not
    // prove that the download is complete. A total of 0 means unknown and gives -1, and more than
    // the total stays at 100. The ~0ull row would overflow if received were multiplied by 100 in
    // 64-bit integers.
    const std::tuple<std::uint64_t, std::uint64_t, int> cases[] = {
        {1, 3, 33}, {2, 3, 67}, {1, 200, 1}, {199, 200, 100}, {5, 3, 100},
        {0, 5, 0},  {0, 0, -1}, {7, 0, -1},  {~0ull, 1, 100},
    };
    for (const auto& [received, total, percent] : cases)
        EXPECT_EQ(progress_percent(received, total), percent) << received << "/" << total;
}

TEST(ShellUpdateDir, TemporaryDirectoryChoice) {
    for (const char* dir : {"/var/tmp/x", "/var/tmp/x/"}) {
        ScopedEnv env{{"TMPDIR", dir}};
        EXPECT_EQ(update_download_dir(), "/var/tmp/x/velun-update");
    }
    // An empty TMPDIR counts as unset. The cast gives both list elements the same type, which the
    // loop needs to deduce one.
    for (const char* unset : {static_cast<const char*>(nullptr), ""}) {
        ScopedEnv env{{"TMPDIR", unset}};
        EXPECT_EQ(update_download_dir(), "/tmp/velun-update");
    }
}

class ShellUpdate : public ::testing::Test {
  protected:
    // TMPDIR is tmp itself, so downloads land in dir, which SetUp leaves for update_begin to
    // create. The order of the members matters, as env takes pointers from those above it.
    TempDir tmp{"/tmp/velun-shell-test-XXXXXX"};
    fs::path dir = tmp.path() / "velun-update";
    fs::path bin = tmp.path() / "bin";
    fs::path log = tmp.path() / "xdg-open.log";
    std::string path_env = bin.string() + ":/usr/bin:/bin";
    ScopedEnv env{
        {"TMPDIR", tmp.path().c_str()}, {"PATH", path_env.c_str()}, {"FAKE_LOG", log.c_str()}};
    UpdateSlot slot;

    void SetUp() override {
        fs::create_directory(bin);
        // Each argument goes on its own line, so the log shows both the path and that nothing else
        // was passed.
        write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$FAKE_LOG\"\n",
                   fs::perms::owner_all);
    }
};

TEST_F(ShellUpdate, DownloadAndInstallThroughXdgOpen) {
    auto path = update_begin(slot, "../velun_1.0.1.deb", 5);
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, (dir / "velun_1.0.1.deb").string());
    // The directory is made for the owner alone, and the file exists, empty, before the first
    // chunk arrives.
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::file_size(*path), 0u);

    // Four digits without a pad are three bytes, and 3 of the announced 5 make 60 percent.
    auto p = update_chunk(slot, "SGVs");
    ASSERT_TRUE(p.ok()) << p.error();
    EXPECT_EQ(p->received, 3u);
    EXPECT_EQ(p->total, 5u);
    EXPECT_EQ(p->percent, 60);

    // The first three digits of this chunk are valid, yet none of it may be written. The good
    // chunk below reaching exactly 5 and the file reading "Hello" prove that.
    auto bad = update_chunk(slot, "bG8-");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "bad base64");

    // A refused install leaves the download in the slot, so further chunks can still complete it.
    auto early = update_install(slot);
    ASSERT_FALSE(early.ok());
    EXPECT_EQ(early.error(), "size mismatch");

    p = update_chunk(slot, "bG8=");
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->received, 5u);
    EXPECT_EQ(p->percent, 100);
    p = update_chunk(slot, "");  // nothing to append, still answered
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->received, 5u);
    EXPECT_EQ(read_file(*path), "Hello");

    auto installed = update_install(slot);
    ASSERT_TRUE(installed.ok()) << installed.error();
    EXPECT_EQ(*installed, *path);
    ASSERT_TRUE(wait_for_file(log));
    EXPECT_EQ(read_file(log), *path + "\n");
}

TEST_F(ShellUpdate, SlotFailures) {
    auto no_chunk = update_chunk(slot, "SGVsbG8=");
    ASSERT_FALSE(no_chunk.ok());
    EXPECT_EQ(no_chunk.error(), "no download in progress");
    auto no_install = update_install(slot);
    ASSERT_FALSE(no_install.ok());
    EXPECT_EQ(no_install.error(), "no download in progress");

    // Without an announced size there is nothing to compare with, but an empty file is still
    // refused.
    ASSERT_TRUE(update_begin(slot, "a.deb", std::nullopt).ok());
    auto empty = update_install(slot);
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "incomplete download");

    // The total is unknown here, so progress can only report -1.
    auto p = update_chunk(slot, "SGVsbG8=");
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->percent, -1);

    // A new download replaces the old one and empties a file of the same name.
    ASSERT_TRUE(update_begin(slot, "a.deb", 2).ok());
    EXPECT_EQ(fs::file_size(dir / "a.deb"), 0u);
    ASSERT_TRUE(update_chunk(slot, "SGk=").ok());
    // The file vanishes behind the slot's back. The next chunk must fail and not create it anew,
    // since a new file would hold only the tail of the installer.
    fs::remove(dir / "a.deb");
    auto gone = update_chunk(slot, "SGk=");
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), "No such file or directory (os error 2)");
    // A missing file gets the same answer as an empty one.
    auto missing = update_install(slot);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "incomplete download");
    ASSERT_TRUE(slot.download().has_value());
    EXPECT_EQ(slot.download()->received, 2u);  // the failed chunk counted nothing
}

TEST_F(ShellUpdate, InstallerKinds) {
    // An .exe arrives without execute permission and cannot start.
    ASSERT_TRUE(update_begin(slot, "setup.exe", std::nullopt).ok());
    ASSERT_TRUE(update_chunk(slot, "TVo=").ok());
    auto exe = update_install(slot);
    ASSERT_FALSE(exe.ok());
    EXPECT_EQ(exe.error(), "Failed to start installer: Permission denied (os error 13)");

    // An AppImage is made executable and started itself.
    const fs::path marker = tmp.path() / "appimage-ran";
    // The script writes its argument count, so "0" in the marker shows both that it ran and that
    // it was started without arguments.
    const std::string script = "#!/bin/sh\necho \"$#\" > " + marker.string() + "\n";
    std::vector<std::uint8_t> raw(script.begin(), script.end());
    std::string enc(4 * ((raw.size() + 2) / 3) + 1, '\0');
    enc.resize(static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(enc.data()), raw.data(), static_cast<int>(raw.size()))));
    // The exact size is announced, so the install also has to pass the size check.
    ASSERT_TRUE(update_begin(slot, "Velun.AppImage", raw.size()).ok());
    ASSERT_TRUE(update_chunk(slot, enc).ok());
    auto app = update_install(slot);
    ASSERT_TRUE(app.ok()) << app.error();
    // The expected mode is 0755: everyone may read and run the file, only the owner may write it.
    EXPECT_EQ(fs::status(*app).permissions() & fs::perms::all,
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    ASSERT_TRUE(wait_for_file(marker));
    EXPECT_EQ(read_file(marker), "0\n");
    EXPECT_FALSE(fs::exists(log));  // not through xdg-open
}

TEST_F(ShellUpdate, PlantedSymlinksAreRefused) {
    const fs::path elsewhere = tmp.path() / "elsewhere";
    fs::create_directory(elsewhere);
    fs::create_directory_symlink(elsewhere, dir);
    // Here the download directory itself is a link. The refusal has to come before any file is
    // created, which the empty target shows, and the slot must not record a download that never
    // began.
    auto r = update_begin(slot, "setup.deb", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "unsafe download directory: symbolic link");
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(slot.download().has_value());

    // Removing the path deletes only the link, which makes room for a real directory with a link
    // at the file's place.
    fs::remove(dir);
    fs::create_directory(dir);
    const fs::path target = tmp.path() / "precious";
    // Opening the download empties an existing file, so following the link would wipe this
    // content. "keep" surviving shows that the link was refused at opening, not noticed
    // afterwards.
    write_file(target, "keep", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(target, dir / "setup.deb");
    r = update_begin(slot, "setup.deb", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(read_file(target), "keep");
    EXPECT_FALSE(slot.download().has_value());
}

TEST_F(ShellUpdate, ExistingDirectoryMustBeOwnersOnly) {
    fs::create_directory(dir);
    // A directory of the caller's own that is open to everyone is not refused; update_begin
    // narrows it to the owner and goes on.
    fs::permissions(dir, fs::perms::all);
    ASSERT_TRUE(update_begin(slot, "setup.deb", std::nullopt).ok());
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);

    // The check above has already run for every user; only the part below needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand the directory to another user";
    // The mode was narrowed a moment ago, so the changed owner is what causes the refusal.
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    auto r = update_begin(slot, "other.deb", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "unsafe download directory: owned by another user");
    EXPECT_FALSE(fs::exists(dir / "other.deb"));
}

TEST_F(ShellUpdate, MissingTemporaryDirectoryIsCreated) {
    // Two levels are missing, so the parents have to be created as well as velun-update itself.
    const fs::path deep = tmp.path() / "a" / "b";
    ScopedEnv inner{{"TMPDIR", deep.c_str()}};
    auto r = update_begin(slot, "x.deb", std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_TRUE(fs::is_regular_file(deep / "velun-update" / "x.deb"));
}

}  // namespace
}  // namespace velun::test
