// Throwaway folders and whole-file reads and writes for tests.
#pragma once
#include <filesystem>
#include <string>

namespace velun::test {

// A fresh folder made from `tmpl` (a path whose name ends in XXXXXX), removed with all it
// holds when the object ends. Throws std::runtime_error when it cannot be made.
class TempDir {
  public:
    explicit TempDir(const std::filesystem::path& tmpl);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The bytes of a file; "" when it cannot be read.
std::string read_file(const std::filesystem::path& p);
// Writes `text` as the whole file and gives it `mode`.
void write_file(const std::filesystem::path& p, const std::string& text,
                std::filesystem::perms mode);

}  // namespace velun::test
