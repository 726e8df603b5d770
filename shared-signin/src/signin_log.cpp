#include "signin_log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace velun {

void signin_log(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 16);
    out.append("[velun-signin] ").append(line).push_back('\n');
    // One write, so lines of concurrent threads do not interleave.
    const char* p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace velun
