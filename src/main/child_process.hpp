// Child processes started from argument vectors (never through a shell).
#pragma once
#include <string>
#include <vector>

#include <sys/types.h>

#include "framework/result.hpp"

namespace velun {

// "description (os error N)", the form every file and process failure reaches the page in.
std::string os_error_text(int err);

enum class ChildOutput { Inherit, Null };

// Starts argv[0], searched on PATH; stdin is always inherited.
fw::Result<pid_t> start_child(const std::vector<std::string>& argv, ChildOutput output);
// Waits for the child to end; answers its wait status, or -1 when it cannot be waited for.
int wait_child(pid_t pid);
// Collects the child when it ends without anyone waiting for it, so no zombie stays.
void reap_when_done(pid_t pid);
// Starts a child that nobody waits for.
fw::Status start_detached(const std::vector<std::string>& argv, ChildOutput output);

}  // namespace velun
