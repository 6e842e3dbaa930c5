// PNG images through libpng: RGB, 8 bits a channel, the same bytes for the same pixels.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessel {

// Writes `rgb` (width times height pixels, row after row) to `target`, which is replaced only
// when complete; false when it cannot be written.
bool writePng(const std::string& target, int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace tessel
