// The SREFs, boundaries and paths of a part read for work that only sums them up, as the bounds
// of a hierarchy do. An SREF holds its name's bytes in a few words rather than as a shared text of
// its own, which spares a table lookup and a count for each of millions of references, and lets
// the work compare names a few words at a time; a boundary or a path holds the box of its points
// rather than the points.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "model/library.h"

namespace tessel {

// A name of up to kShortName bytes in four words, zero after its bytes.
inline constexpr size_t kShortName = 32;
using NameWords = std::array<uint64_t, kShortName / 8>;

// Packs `text`, of at most kShortName bytes, reading none outside it. Returns false when it
// holds a NUL byte (the words are then of no use).
inline bool packName(std::string_view text, NameWords& words) {
  const auto zeroByte = [](uint64_t word) {
    return ((word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL) != 0;
  };
  const char* p = text.data();
  const size_t size = text.size();
  // Word i holds byte 8i + j of the name as its byte j, counted from the low end, on any
  // machine. Each word is made on its own, in registers: a filled array was cleared by a call or
  // a microcoded loop.
  bool nul = false;
  if (size < 8 || std::endian::native == std::endian::big) {
    NameWords packed{};
    for (size_t at = 0; at < size; ++at)
      packed[at / 8] |= uint64_t{static_cast<uint8_t>(p[at])} << (8 * (at % 8));
    for (size_t i = 0; i * 8 < size; ++i) {
      const size_t rest = size - 8 * i;
      const uint64_t past = rest >= 8 ? 0 : ~uint64_t{0} << (8 * rest);
      nul = nul || zeroByte(packed[i] | past);
    }
    words = packed;
    return !nul;
  }
  // Without a branch on the name's length, which varies from one reference to the next: word i
  // is read from 8i, or from the name's last 8 bytes when it ends before 8i + 8, and shifted so
  // that only its own bytes are left.
  const auto wordAt = [&](size_t i) -> uint64_t {
    const size_t at = std::min(8 * i, size - 8);
    uint64_t word;
    std::memcpy(&word, p + at, 8);
    const size_t skip = 8 * i - at;  // bytes of the word before it, or past the name
    word = skip < 8 ? word >> (8 * skip) : 0;
    const size_t own = size > 8 * i ? std::min<size_t>(size - 8 * i, 8) : 0;
    const uint64_t past = own == 8 ? 0 : ~uint64_t{0} << (8 * own);
    nul |= zeroByte(word | past);
    return word;
  };
  words = {wordAt(0), wordAt(1), wordAt(2), wordAt(3)};
  return !nul;
}

// The text of a name packed by packName.
inline std::string unpackName(const NameWords& words, size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>(words[i / 8] >> (8 * (i % 8)));
  return text;
}

struct PlacedSref {
  // The name, packed when it has at most kShortName bytes; a longer one stands in
  // PartOutline::longNames, from nameWords[0].
  NameWords nameWords{};
  double scale = 1.0;
  double angle = 0.0;
  int32_t xCor = 0;
  int32_t yCor = 0;
  uint32_t nameSize = 0;
  bool reflection = false;
};

// A boundary or a path: its layer and datatype, how many points it has and their box (unset
// without a point), and a path's width, type and extensions; with PartOutline::pathPoints, where
// a path's points stand in PartOutline::points.
struct ShapeOutline {
  BoundingBox box{};
  uint64_t points = 0;
  uint64_t firstPoint = 0;                     // in PartOutline::points, counted in points
  std::vector<int32_t>* keptPoints = nullptr;  // while it is read: where its points go
  uint32_t layer = 0;
  int32_t datatype = 0;
  uint32_t width = 0;
  int32_t pathtype = 0;
  int32_t bgnextn = 0;
  int32_t endextn = 0;
  bool path = false;
};

// The SREFs of a part in file order, and its boundaries and paths.
struct PartOutline {
  std::vector<PlacedSref> srefs;
  std::vector<ShapeOutline> shapes;
  std::string longNames;  // one after the other
  // With `pathPoints`, for work that needs a path's outline: the x and y of every path's points,
  // one path after the other, kept from part to part without freeing.
  std::vector<int32_t> points;
  bool pathPoints = false;

  std::string_view longName(const PlacedSref& sref) const {
    return {longNames.data() + sref.nameWords[0], sref.nameSize};
  }
  void clear() {
    srefs.clear();
    shapes.clear();
    longNames.clear();
    points.clear();
  }
};

}  // namespace tessel
