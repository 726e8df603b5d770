/*
 * Swaps descriptor 2 for a file and later back, so output that bypasses C stdio is caught too.
 */
#include "support/stderr_capture.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <utility>

namespace velun::test {

StderrCapture::StderrCapture(std::filesystem::path file) : file_(std::move(file)) {
    // Text buffered earlier must reach the old target, not the file.
    std::fflush(stderr);
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
}

StderrCapture::~StderrCapture() {
    stop();
}

std::vector<std::string> StderrCapture::lines() {
    stop();
    std::ifstream in(file_);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

void StderrCapture::stop() {
    // A second call does nothing, as when the destructor follows lines().
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
}

}  // namespace velun::test
