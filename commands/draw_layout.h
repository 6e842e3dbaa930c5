// -rp: draws one structure of a stream file, with everything it places, as a PNG or SVG picture.
#pragma once

#include <string>

#include "stream/status.h"

namespace tessel {

inline constexpr const char* kLayoutPictureName = "layout.png";
inline constexpr int kDefaultPictureSide = 2048;
inline constexpr int kSmallestPictureSide = 16;
inline constexpr int kLargestPictureSide = 8192;

struct PictureRequest {
  std::string input;      // the stream file, or "-" for standard input
  std::string output;     // a ".svg" name writes SVG, any other PNG
  std::string structure;  // empty: the root (the largest when there are several)
  int longSide = kDefaultPictureSide;
};

Status drawLayout(const PictureRequest& request);

}  // namespace tessel
