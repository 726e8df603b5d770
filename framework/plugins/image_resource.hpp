// The image a page holds by resource id: 8-bit RGBA pixels, rows top to bottom.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace fw::plugin {

// Room in the one budget for the pixels of every image the process holds, given back when
// its holder goes. Any thread.
class PixelRoom {
  public:
    static constexpr std::uint64_t BUDGET = 512ull * 1024 * 1024;
    // None when `bytes` more would pass the budget.
    static std::optional<PixelRoom> take(std::uint64_t bytes);

    PixelRoom() = default;
    PixelRoom(PixelRoom&& o) noexcept : bytes_(std::exchange(o.bytes_, 0)) {}
    PixelRoom& operator=(PixelRoom&& o) noexcept {
        if (this != &o) {
            give_back();
            bytes_ = std::exchange(o.bytes_, 0);
        }
        return *this;
    }
    PixelRoom(const PixelRoom&) = delete;
    PixelRoom& operator=(const PixelRoom&) = delete;
    ~PixelRoom() { give_back(); }

    std::uint64_t bytes() const { return bytes_; }

  private:
    explicit PixelRoom(std::uint64_t bytes) : bytes_(bytes) {}
    void give_back();
    std::uint64_t bytes_ = 0;
};

struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    PixelRoom room;  // as much as `rgba` holds
};

}  // namespace fw::plugin
