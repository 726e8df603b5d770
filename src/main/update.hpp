// Installer download from the page, in base64 pieces, and its launch.
#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.hpp"
#include "framework/result.hpp"

namespace velun {

struct UpdateDownload {
    std::string path;
    std::uint64_t total = 0;
    std::uint64_t received = 0;
};

// The download under way, shared by the update commands as managed state.
class UpdateSlot {
  public:
    UpdateSlot() = default;
    UpdateSlot(const UpdateSlot&) = delete;
    UpdateSlot& operator=(const UpdateSlot&) = delete;

    std::mutex& lock() { return lock_; }
    std::optional<UpdateDownload>& download() { return download_; }

  private:
    std::mutex lock_;
    std::optional<UpdateDownload> download_;
};

struct UpdateProgress {
    std::uint64_t received = 0;
    std::uint64_t total = 0;
    std::int32_t percent = -1;
};

inline constexpr std::string_view UPDATE_PROGRESS_EVENT = "velun://update-progress";

fw::Result<std::string> sanitize_installer_name(std::string_view filename);
// Decodes in the text's own buffer and hands that buffer back holding the bytes.
fw::Result<std::string> decode_base64(std::string text);
std::int32_t progress_percent(std::uint64_t received, std::uint64_t total);
// Compact JSON with the keys in the order "received", "total", "percent".
// TMPDIR, else /tmp, then "velun-update".
std::string update_download_dir();

// The command bodies; each answers its reply value or an error text.
fw::Result<std::string> update_begin(UpdateSlot& slot, std::string_view filename,
                                     std::optional<std::uint64_t> total);
fw::Result<UpdateProgress> update_chunk(UpdateSlot& slot, std::string data);
// Starts the installer; the caller schedules the exit.
fw::Result<std::string> update_install(UpdateSlot& slot);

fw::Result<fw::json> velun_update_begin(UpdateSlot& slot, std::string_view filename,
                                        std::optional<std::uint64_t> total);
fw::Result<fw::json> velun_update_chunk(const fw::App& app, UpdateSlot& slot, std::string data);
fw::Result<fw::json> velun_update_install(const fw::App& app, UpdateSlot& slot);

void emit_update_progress(const fw::App& app, const UpdateProgress& p);
void exit_after_installer_launch(fw::App app);

}  // namespace velun
