// The sign-in state directory: its device lock and its sign-out stamp.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "framework/result.hpp"

namespace velun {

// The last sign-out stamp this process has acted on; written by exchange, read by load.
extern std::atomic<std::int64_t> LAST_SEEN_SIGNOUT;

// Recomputed from the environment on every call.
std::filesystem::path signin_state_dir();

struct LockError {
    enum class Kind { Busy, Failed };
    Kind kind;
    std::string text;  // the system's description for Failed
};

// The held lock file; released when dropped if still held.
struct DeviceLock {
    std::filesystem::path path;
    bool held = false;

    DeviceLock() = default;
    DeviceLock(std::filesystem::path p, bool h) : path(std::move(p)), held(h) {}
    DeviceLock(DeviceLock&& o) noexcept;
    DeviceLock& operator=(DeviceLock&& o) noexcept;
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    ~DeviceLock();
};

inline constexpr std::chrono::seconds LOCK_STALE_AGE{20};
inline constexpr std::chrono::milliseconds LOCK_POLL{40};

fw::Result<DeviceLock, LockError> acquire_device_lock(const std::filesystem::path& state_dir,
                                                      std::chrono::nanoseconds wait);
void release_device_lock(DeviceLock& lock);

// The stamp in "signed-out-at", 0 on any failure.
std::int64_t read_signed_out_at(const std::filesystem::path& state_dir);
// Parses a stamp file's text; 0 when it is not a signed 64-bit decimal number.
std::int64_t parse_signed_out_at(std::string_view text);
// Creates the directory when missing and writes the stamp; false when that failed.
bool write_signed_out_at(const std::filesystem::path& state_dir, std::int64_t stamp);

std::int64_t now_millis();

}  // namespace velun
