// The box of a path's outline: every segment widened to its full width, the ends extended as its
// path type says, the joins mitred up to a right angle and cut square beyond, each point of the
// outline rounded to the database grid as KLayout rounds it.
#pragma once

#include <cstdint>

#include "model/library.h"

namespace tessel {

// How far a path of `pathtype` reaches beyond its first and last point: nothing for flush ends
// (type 0, and the types GDSII does not define), half its width for round (1) and square (2)
// ends, BGNEXTN and ENDEXTN for type 4.
void pathExtensions(int32_t pathtype, uint32_t width, int32_t bgnextn, int32_t endextn,
                    int64_t& begin, int64_t& end);

// The box of the outline of the path through `count` points, the i-th at xCor[i * stride] and
// yCor[i * stride], reaching `begin` and `end` beyond its ends; false (box untouched) when it has
// no point.
bool pathOutlineBox(const int32_t* xCor, const int32_t* yCor, size_t count, size_t stride,
                    uint32_t width, int64_t begin, int64_t end, BoundingBox& box);
bool pathOutlineBox(const GdsPath& path, BoundingBox& box);

}  // namespace tessel
