// The image a page holds by resource id: 8-bit RGBA pixels, rows top to bottom.
#pragma once
#include <cstdint>
#include <vector>

namespace fw::plugin {

struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};

}  // namespace fw::plugin
