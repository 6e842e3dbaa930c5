#include "model/path_outline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tessel {

namespace {

// Halves away from zero. Offsets stay far inside the range of int64_t: coordinates, widths and
// extensions are 32-bit values.
inline int64_t rounded(double value) {
  return static_cast<int64_t>(value >= 0 ? value + 0.5 : value - 0.5);
}

int32_t saturated(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

struct Segment {
  double dx, dy;  // unit direction
  double length;
  bool grid;  // along an axis or a diagonal: its offsets are rounded one by one
};

struct OutlineBox {
  int64_t minX = std::numeric_limits<int64_t>::max(), minY = minX;
  int64_t maxX = std::numeric_limits<int64_t>::min(), maxY = maxX;
  void add(int64_t x, int64_t y) {
    minX = std::min(minX, x), minY = std::min(minY, y);
    maxX = std::max(maxX, x), maxY = std::max(maxY, y);
  }
};

Segment segmentBetween(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  const double dx = static_cast<double>(x1 - x0), dy = static_cast<double>(y1 - y0);
  // Most segments run along an axis: no square root for them.
  if (dx == 0) return {0, dy > 0 ? 1.0 : -1.0, std::fabs(dy), true};
  if (dy == 0) return {dx > 0 ? 1.0 : -1.0, 0, std::fabs(dx), true};
  const double length = std::sqrt(dx * dx + dy * dy);
  return {dx / length, dy / length, length, std::fabs(dx) == std::fabs(dy)};
}

// The point `along` the segment's direction and `side` half widths to its left of (x, y). On a
// segment along an axis or a diagonal the two offsets are rounded apart, elsewhere together.
void addOffset(OutlineBox& box, int64_t x, int64_t y, const Segment& s, double along, double side) {
  const double nx = -s.dy, ny = s.dx;  // the left normal
  if (s.grid)
    box.add(x + rounded(s.dx * along) + rounded(nx * side),
            y + rounded(s.dy * along) + rounded(ny * side));
  else
    box.add(x + rounded(s.dx * along + nx * side), y + rounded(s.dy * along + ny * side));
}

}  // namespace

void pathExtensions(int32_t pathtype, uint32_t width, int32_t bgnextn, int32_t endextn,
                    int64_t& begin, int64_t& end) {
  // A negative WIDTH is an absolute width; its size is what the outline takes.
  const int64_t half = std::llabs(static_cast<int32_t>(width)) / 2;
  switch (pathtype) {
    case 1:
    case 2:
      begin = end = half;
      break;
    case 4:
      begin = bgnextn;
      end = endextn;
      break;
    default:
      begin = end = 0;
  }
}

bool pathOutlineBox(const int32_t* xCor, const int32_t* yCor, size_t count, size_t stride,
                    uint32_t width, int64_t begin, int64_t end, BoundingBox& result) {
  if (count == 0) return false;
  const double half = std::fabs(static_cast<double>(static_cast<int32_t>(width))) / 2;
  // The points that count: repeated points once, and a point the path runs straight through
  // not at all. Paths are short: kept in a small window of the last three points.
  OutlineBox box;
  int64_t px[3] = {}, py[3] = {};  // the last kept points, px[kept - 1] the newest
  size_t kept = 0;
  bool firstDone = false;
  Segment first{}, last{};
  auto join = [&](int64_t vx, int64_t vy, const Segment& in, const Segment& out) {
    const double cross = in.dx * out.dy - in.dy * out.dx;
    const double dot = in.dx * out.dx + in.dy * out.dy;
    // How far the mitre point lies beyond the vertex along the incoming segment (before it on
    // the inner side).
    const double reach = dot > -1 ? half * std::fabs(cross) / (1 + dot) : 0;
    for (const double side : {1.0, -1.0}) {
      const bool outer = cross * side <= 0;
      const bool useMitre =
          outer ? dot >= 0 : (dot > -1 && reach <= in.length && reach <= out.length);
      if (useMitre) {
        addOffset(box, vx, vy, in, outer ? reach : -reach, side * half);
      } else if (outer) {
        addOffset(box, vx, vy, in, half, side * half);
        addOffset(box, vx, vy, out, -half, side * half);
      } else {
        addOffset(box, vx, vy, in, 0, side * half);
        box.add(vx, vy);
        addOffset(box, vx, vy, out, 0, side * half);
      }
    }
  };
  // Joins the middle of three kept points and keeps the last two.
  auto joinMiddle = [&] {
    const Segment in = segmentBetween(px[0], py[0], px[1], py[1]);
    const Segment out = segmentBetween(px[1], py[1], px[2], py[2]);
    if (!firstDone) first = in, firstDone = true;
    join(px[1], py[1], in, out);
    px[0] = px[1], py[0] = py[1], px[1] = px[2], py[1] = py[2];
    kept = 2;
  };
  // Takes point (x, y) after the kept ones: the middle of the last three is joined once the
  // third is known.
  auto take = [&](int64_t x, int64_t y) {
    if (kept > 0 && px[kept - 1] == x && py[kept - 1] == y) return;
    if (kept >= 2) {
      const int64_t ux = px[kept - 1] - px[kept - 2], uy = py[kept - 1] - py[kept - 2];
      const int64_t vx = x - px[kept - 1], vy = y - py[kept - 1];
      // Exact in 128 bits: the differences take 33 bits, their products up to 66.
      using Wide = __int128;
      if (Wide{ux} * vy - Wide{uy} * vx == 0 && Wide{ux} * vx + Wide{uy} * vy > 0) {
        // straight on: drop the middle
        px[kept - 1] = x, py[kept - 1] = y;
        return;
      }
    }
    if (kept == 3) joinMiddle();
    px[kept] = x, py[kept] = y;
    ++kept;
  };
  int64_t firstX = xCor[0], firstY = yCor[0];
  for (size_t i = 0; i < count; ++i)
    take(xCor[i * stride], yCor[i * stride]);
  if (kept == 1 && !firstDone) {
    // A single point: a square of the width, stretched by the extensions along x.
    const int64_t h = rounded(half);
    box.add(firstX - begin, firstY - h);
    box.add(firstX + end, firstY + h);
  } else {
    if (kept == 3) joinMiddle();
    last = segmentBetween(px[0], py[0], px[1], py[1]);
    if (!firstDone) first = last;
    // The first point kept is the path's first point.
    for (const double side : {1.0, -1.0}) {
      addOffset(box, firstX, firstY, first, -static_cast<double>(begin), side * half);
      addOffset(box, px[1], py[1], last, static_cast<double>(end), side * half);
    }
  }
  result = {saturated(box.minX), saturated(box.minY), saturated(box.maxX), saturated(box.maxY)};
  return true;
}

bool pathOutlineBox(const GdsPath& path, BoundingBox& box) {
  int64_t begin = 0, end = 0;
  pathExtensions(path.pathtype, path.width, path.bgnextn, path.endextn, begin, end);
  return pathOutlineBox(path.xCor.data(), path.yCor.data(),
                        std::min(path.xCor.size(), path.yCor.size()), 1, path.width, begin, end,
                        box);
}

}  // namespace tessel
