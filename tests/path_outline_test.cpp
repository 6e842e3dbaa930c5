// The box of a path's outline at the ends of the coordinate range, where the turns between
// segments need more than 64 bits to tell straight on from a corner.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "model/path_outline.h"

namespace tessel::testing {
namespace {

TEST(PathOutline, SegmentsAcrossTheWholeRangeAreJoinedExactly) {
  constexpr int32_t kLow = std::numeric_limits<int32_t>::min();
  constexpr int32_t kHigh = std::numeric_limits<int32_t>::max();
  // Across the range and back: each step is 2^32 - 1 long, so their products take 64 bits.
  const int32_t xs[] = {kLow, kHigh, kLow};
  const int32_t ys[] = {kLow, kHigh, kHigh};
  BoundingBox box{};
  ASSERT_TRUE(pathOutlineBox(xs, ys, 3, 1, 0, 0, 0, box));
  EXPECT_EQ(box, (BoundingBox{kLow, kLow, kHigh, kHigh}));
}

}  // namespace
}  // namespace tessel::testing
