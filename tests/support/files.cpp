/*
 * Makes a temporary folder tied to an object's lifetime, and moves whole files in binary mode.
 */
#include "support/files.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velun::test {

namespace fs = std::filesystem;

TempDir::TempDir(const fs::path& tmpl) {
    std::string name = tmpl.string();
    // mkdtemp fills in the XXXXXX in place, hence the writable copy.
    if (::mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("cannot make " + name + ": " + std::strerror(errno));
    path_ = name;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing in the destructor.
    fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& text, fs::perms mode) {
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, mode);
}

}  // namespace velun::test
