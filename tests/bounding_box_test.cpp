// Bounding boxes and levels: the contributions of each element kind, the placement of structure
// and array references, the order of the calculation, cycles, missing references, values at the
// ends of the 32-bit range and a very deep hierarchy.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "commands/model_read.h"
#include "hierarchy/bounding_box.h"
#include "stream/byte_source.h"
#include "stream/encode.h"
#include "support/element_boxes.h"
#include "support/model_views.h"
#include "support/support.h"

namespace tessel::testing {
namespace {

// The two ends of the 32-bit coordinate range, used to check that placements saturate there
// instead of wrapping round.
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

// The exact line expected each time a structure reference meets a referenced structure whose box
// is still 0, 0, 0, 0, whether it has no counting geometry or sits in a cycle and is not yet
// boxed.
const std::string kUninitialized = "Warning: Inaccuracy due to structures not being initialized.";
// An array reference meeting the same case is expected to print these three lines, in this order.
const std::vector<std::string> kArefUninitialized = {
    "Warning: Structure being referenced for AREF does not have an initialized",
    "bounding box. Therefore, bounding boxes of references will be inaccurate.",
    "Calculate bounding boxes from the lowest level (unreferenced) upwards."};

// Expected once for each structure in or above a cycle, before any line about boxes.
std::string cycleWarning(const std::string& name) {
  return "Warning: Structure \"" + name + "\" is in or above a reference cycle.";
}
// Expected once per missing name over the whole library, however many references use it, in the
// order the names are first met.
std::string missingWarning(const std::string& name) {
  return "Warning: Reference to missing structure \"" + name + "\".";
}

// A structure with no elements; its box is expected to stay 0, 0, 0, 0.
GdsStructure cell(const std::string& name) {
  GdsStructure structure;
  structure.name = name;
  return structure;
}

// A structure whose only element is a boundary spanning `box`.
GdsStructure leaf(const std::string& name, const BoundingBox& box) {
  GdsStructure structure = cell(name);
  structure.boundaries.emplace_back(1, box[0], box[1], box[2], box[3]);
  return structure;
}

// No reflection, turn or magnification, so this reference only shifts the referenced box by (x,
// y).
GdsSref sref(const std::string& name, int32_t x, int32_t y) {
  return GdsSref(name, x, y);
}

// The library after the calculation, together with every line the calculation printed, split so it
// can be compared exactly.
struct Boxed {
  GdsLibrary library;
  std::vector<std::string> lines;

  // Looks the structure up through structureIndex with at(), so a name that was never added throws
  // and fails the test instead of reading the wrong structure.
  const GdsStructure& operator[](const std::string& name) const {
    return library.structures.at(static_cast<size_t>(library.structureIndex.at(name)));
  }
};

// Adds the structures, registers the empty name as an import does, and runs the calculation.
Boxed computeBoxes(const std::vector<GdsStructure>& structures) {
  Boxed boxed;
  // Structures are added in the given order, and several tests depend on that stored order.
  for (const auto& structure : structures)
    boxed.library.addStructure(structure);
  // try_emplace leaves any entry already stored under the empty name as it is.
  boxed.library.structureIndex.try_emplace("", kUnnamedStructurePosition);
  // The output is captured so that a test can check the exact warnings as well as the boxes.
  const std::string output = captureOutput([&] { computeBoundingBoxes(boxed.library); });
  boxed.lines = splitLines(output);
  return boxed;
}

TEST(StructureBox, OwnGeometry) {
  GdsStructure top = cell("TOP");
  top.boundaries.emplace_back(1, 0, 0, 10, 10);
  top.boundaries.emplace_back();  // no points: contributes nothing
  GdsBox box;
  box.xCor = {-5, 2};
  box.yCor = {3, 4};
  top.boxes.push_back(box);
  // Points x 20..30 at y 0, widened by half of 4 to 18..32 and -2..2; joined with the boundary
  // 0..10 and the box x -5..2, y 3..4, this gives -5, -2, 32, 10.
  top.paths.emplace_back(1, 4, Coordinates{20, 30}, Coordinates{0, 0});
  // A path with no points adds nothing, even with a width of 100.
  top.paths.emplace_back(1, 100, Coordinates{}, Coordinates{});
  GdsText text;  // texts and nodes never count
  text.xCor = 1000;
  text.yCor = 1000;
  top.texts.push_back(text);
  GdsNode node;
  node.xCor = {-1000};
  node.yCor = {-1000};
  top.nodes.push_back(node);

  const Boxed boxed = computeBoxes({top, cell("EMPTY")});
  EXPECT_TRUE(boxed.lines.empty());
  EXPECT_EQ(boxed["TOP"].bbox, (BoundingBox{-5, -2, 32, 10}));
  EXPECT_EQ(boxed["EMPTY"].bbox, (BoundingBox{0, 0, 0, 0}));
}

TEST(StructureBox, PathsAreWidenedByHalfTheirWidth) {
  struct Case {
    uint32_t width;
    BoundingBox expected;
  };
  // The path runs from (0, 0) to (100, 0), so each case is that segment grown by half the width on
  // every side; width 1 gives 0.5, which rounds to 1.
  const Case cases[] = {
      {10, {-5, -5, 105, 5}},
      {5, {-3, -3, 103, 3}},  // 2.5 rounds away from zero
      {0, {0, 0, 100, 0}},
      {1, {-1, -1, 101, 1}},
  };
  for (const Case& c : cases) {
    GdsStructure top = cell("TOP");
    top.paths.emplace_back(1, c.width, Coordinates{0, 100}, Coordinates{0, 0});
    EXPECT_EQ(computeBoxes({top})["TOP"].bbox, c.expected) << "width " << c.width;
  }
}

TEST(StructureBox, StructureReferencePlacement) {
  struct Case {
    const char* what;
    BoundingBox leafBox;
    GdsSref reference;
    BoundingBox expected;
  };
  // Each expected box follows reflection, then scale, then turn, then shift. In the second case,
  // reflecting 0, 0, 10, 20 gives y -20..0. Doubling gives x 0..20, y -40..0. Turning corners (0,
  // -40) and (20, 0) by 90 gives (40, 0) and (0, 20), which sort to 0, 0, 40, 20. The shift of
  // 1000 in x finishes it.
  const std::vector<Case> cases = {
      {"plain shift", {0, 0, 10, 20}, sref("LEAF", 5, -5), {5, -5, 15, 15}},
      {"reflected, doubled, turned",
       {0, 0, 10, 20},
       GdsSref("LEAF", 1000, 0, true, 90, 2),
       {1000, 0, 1040, 20}},
      {"reflected", {0, 5, 10, 20}, GdsSref("LEAF", 0, 0, true, 0, 1), {0, -20, 10, -5}},
      {"halves round away from zero",
       {0, 0, 11, 21},
       GdsSref("LEAF", 0, 0, false, 0, 0.5),
       {0, 0, 6, 11}},
      {"negative halves too",
       {-11, -21, 0, 0},
       GdsSref("LEAF", 0, 0, false, 0, 0.5),
       {-6, -11, 0, 0}},
      {"90", {0, 0, 10, 20}, GdsSref("LEAF", 0, 0, false, 90, 1), {-20, 0, 0, 10}},
      {"450 is 90", {0, 0, 10, 20}, GdsSref("LEAF", 0, 0, false, 450, 1), {-20, 0, 0, 10}},
      {"90.9 is 90", {0, 0, 10, 20}, GdsSref("LEAF", 0, 0, false, 90.9, 1), {-20, 0, 0, 10}},
      {"-90 is not turned", {0, 0, 10, 20}, GdsSref("LEAF", 0, 0, false, -90, 1), {0, 0, 10, 20}},
      {"0.9 is not turned", {0, 0, 10, 20}, GdsSref("LEAF", 0, 0, false, 0.9, 1), {0, 0, 10, 20}},
      {"45 turns two corners only",
       {0, 0, 100, 100},
       GdsSref("LEAF", 5, 5, false, 45, 1),
       {5, 5, 5, 146}},
  };
  // Only the integer part of an angle is expected to count: 90.9 acts as 90 and 450 as 90, while
  // -90 and 0.9 do not turn. At 45 only the low and high corners turn, so (100, 100) lands at (0,
  // 141) and the box has no width.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GdsStructure top = cell("TOP");
    top.srefs.push_back(c.reference);
    const Boxed boxed = computeBoxes({top, leaf("LEAF", c.leafBox)});
    EXPECT_TRUE(boxed.lines.empty());
    EXPECT_EQ(boxed["TOP"].bbox, c.expected);
  }
}

// The placement formula in floating point, step by step: the reference for the integer
// shortcuts the calculation takes.
BoundingBox placeByFormula(const GdsSref& reference, const BoundingBox& placed) {
  const double pi = 3.141592653589;
  // Truncates toward zero. NaN becomes 0, and any value at or past either 32-bit end saturates to
  // that end.
  auto toInt = [](double v) -> int64_t {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return kMax;
    if (v <= -2147483648.0) return kMin;
    return static_cast<int64_t>(v);
  };
  // Saturates a 64-bit sum back into 32 bits, e.g. kMax plus 10 stays kMax.
  auto clamp = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, kMin, kMax)); };
  double lowX = placed[0], lowY = placed[1], highX = placed[2], highY = placed[3];
  // Reflection mirrors y and swaps low and high. Negating in 64 bits keeps -kMin (2^31) from
  // overflowing before it clamps to kMax.
  if (reference.reflection) {
    lowY = clamp(-int64_t{placed[3]});
    highY = clamp(-int64_t{placed[1]});
  }
  // Scale comes before the turn and applies to all four values. A negative scale flips signs
  // without re-sorting, so an unturned result can come out with low above high, and the
  // calculation must match that exactly.
  lowX *= reference.scale, lowY *= reference.scale;
  highX *= reference.scale, highY *= reference.scale;
  // Only a positive integer part turns the box: 89.5 turns by 89, and -90 not at all.
  const int64_t turn = toInt(reference.angle);
  if (turn > 0) {
    // Reduced mod 360, so 990 turns like 270, and 360 gives cos 1 and sin 0 and leaves the box as
    // it is.
    const double theta = static_cast<double>(turn % 360) * pi / 180;
    const double c = std::cos(theta), s = std::sin(theta);
    // Only the low and high corners are turned, not all four, and are then sorted back into a box.
    const double x1 = lowX * c - lowY * s, y1 = lowX * s + lowY * c;
    const double x2 = highX * c - highY * s, y2 = highX * s + highY * c;
    lowX = std::min(x1, x2), highX = std::max(x1, x2);
    lowY = std::min(y1, y2), highY = std::max(y1, y2);
  }
  // Each side is rounded half away from zero, saturated, shifted by the reference point in 64 bits
  // and saturated again.
  return {clamp(toInt(std::round(lowX)) + reference.xCor),
          clamp(toInt(std::round(lowY)) + reference.yCor),
          clamp(toInt(std::round(highX)) + reference.xCor),
          clamp(toInt(std::round(highY)) + reference.yCor)};
}

TEST(StructureBox, PlacementMatchesTheFormulaEverywhere) {
  // Every combination is checked against the formula exactly: 8 boxes by 12 angles by 4 scales by
  // 2 reflections by 3 positions, 2304 in all.
  const std::vector<BoundingBox> boxes = {{0, 0, 10, 20},
                                          {-7, -3, 40, 25},
                                          {5, 9, -5, -9},  // out of order
                                          {kMin, kMin, kMax, kMax},
                                          {kMax, 0, kMax, 1},
                                          {-1, kMin, 1, kMin + 1},
                                          {0, 0, 0, 0},
                                          {123456789, -987654321, 1234567890, 987654321}};
  const std::vector<double> angles = {0, -90, 90, 180, 270, 360, 450, 990, 89.5, 45, 30, 271};
  const std::vector<double> scales = {1, 0.5, 2, -1};
  const std::vector<std::pair<int32_t, int32_t>> positions = {{0, 0}, {-3, 17}, {kMax, kMin}};
  // One library serves every case. TOP's only reference and LEAF's box are overwritten each time,
  // and elementByElementBox reads LEAF's box as it stands.
  GdsLibrary library;
  library.addStructure(cell("TOP"));
  library.addStructure(cell("LEAF"));
  for (const BoundingBox& placed : boxes)
    for (double angle : angles)
      for (double scale : scales)
        for (bool reflection : {false, true})
          for (const auto& [x, y] : positions) {
            const GdsSref reference("LEAF", x, y, reflection, angle, scale);
            library.structures[0].srefs = {reference};
            library.structures[1].bbox = placed;
            BoundingBox box{};
            // Warnings, e.g. for the all-zero box, are captured and dropped. ASSERT stops at the
            // first mismatch, so its message names the combination that failed.
            captureOutput([&] { box = elementByElementBox(library, 0); });
            ASSERT_EQ(box, placeByFormula(reference, placed))
                << "angle " << angle << " scale " << scale << " reflection " << reflection << " at "
                << x << "," << y << " box " << placed[0] << "," << placed[1] << "," << placed[2]
                << "," << placed[3];
          }
}

TEST(StructureBox, ArrayReferencePlacement) {
  // Same layout as the first case but reflected and magnified by 7; the expected box does not
  // change.
  GdsAref turned = arrayReference("LEAF", 3, 2, {0, 0, 300, 0, 0, 200});
  turned.reflection = true;
  turned.scale = 7;
  struct Case {
    const char* what;
    BoundingBox leafBox;
    GdsAref reference;
    BoundingBox expected;
  };
  // XY holds the origin, the origin displaced across all columns and the origin displaced across
  // all rows. So {0, 0, 300, 0, 0, 200} with 3 columns and 2 rows sets copies 100 apart each way,
  // the last at (200, 100), ending at 250, 140 for a 50 by 40 box. Only the placed box's width and
  // height count.
  const std::vector<Case> cases = {
      {"3 by 2",
       {0, 0, 50, 40},
       arrayReference("LEAF", 3, 2, {0, 0, 300, 0, 0, 200}),
       {0, 0, 250, 140}},
      {"only the size of the placed box counts",
       {10, 10, 60, 50},
       arrayReference("LEAF", 3, 2, {0, 0, 300, 0, 0, 200}),
       {0, 0, 250, 140}},
      {"turned by 90",
       {0, 0, 50, 40},
       arrayReference("LEAF", 3, 2, {0, 0, 0, 300, -200, 0}, 90),
       {-140, 0, 0, 250}},
      {"turned by 225",
       {0, 0, 100, 100},
       arrayReference("LEAF", 1, 1, {0, 0, -71, -71, 71, -71}, 225),
       {-71, -141, 71, 0}},
      {"reflection and scale change nothing", {0, 0, 50, 40}, turned, {0, 0, 250, 140}},
      {"shifted",
       {0, 0, 10, 10},
       arrayReference("LEAF", 2, 1, {100, 200, 140, 200, 100, 250}),
       {100, 200, 130, 210}},
  };
  // At 225 the expected box spans all four turned corners of the 100 by 100 box: (100, 0) lands
  // near (-71, -71), (0, 100) near (71, -71) and (100, 100) near (0, -141). In the shifted case
  // the column pitch is 40 / 2 = 20, so the copies end at 120 + 10 = 130.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GdsStructure top = cell("TOP");
    top.arefs.push_back(c.reference);
    const Boxed boxed = computeBoxes({top, leaf("LEAF", c.leafBox)});
    EXPECT_TRUE(boxed.lines.empty());
    EXPECT_EQ(boxed["TOP"].bbox, c.expected);
  }
}

TEST(StructureBox, ArraysWithoutColumnsOrRowsContributeNothing) {
  // Zero or negative counts on either side. Such arrays are expected to add nothing and print
  // nothing, even for EMPTY, whose arrays with positive counts print the AREF warning.
  const std::array<int32_t, 2> counts[] = {{0, 2}, {3, 0}, {-1, 2}, {3, -3}, {0, 0}};
  for (const auto& [columns, rows] : counts) {
    GdsStructure top = leaf("TOP", {1, 1, 2, 2});
    top.arefs.push_back(arrayReference("LEAF", columns, rows, {-500, -500, 500, -500, -500, 500}));
    top.arefs.push_back(arrayReference("EMPTY", columns, rows, {0, 0, 10, 0, 0, 10}));
    const Boxed boxed = computeBoxes({top, leaf("LEAF", {0, 0, 10, 10}), cell("EMPTY")});
    EXPECT_TRUE(boxed.lines.empty()) << columns << " by " << rows;
    EXPECT_EQ(boxed["TOP"].bbox, (BoundingBox{1, 1, 2, 2})) << columns << " by " << rows;
  }
}

TEST(StructureBox, ReferencesToEmptyStructuresPlaceTheirPoint) {
  GdsStructure empty = cell("EMPTY");
  empty.texts.emplace_back();
  empty.nodes.emplace_back();
  empty.nodes.back().xCor = {5};
  empty.nodes.back().yCor = {5};
  GdsStructure top = cell("TOP");
  top.srefs.push_back(sref("EMPTY", 7, -3));
  top.srefs.push_back(sref("EMPTY", 9, 4));
  top.arefs.push_back(arrayReference("EMPTY", 3, 2, {0, 0, 300, 0, 0, 200}));

  // Texts and nodes do not count, so EMPTY's box stays zero. Each of the two references prints
  // kUninitialized and adds only its point, (7, -3) and (9, 4). The array prints the three AREF
  // lines.
  const Boxed boxed = computeBoxes({top, empty});
  std::vector<std::string> expected = {kUninitialized, kUninitialized};
  expected.insert(expected.end(), kArefUninitialized.begin(), kArefUninitialized.end());
  EXPECT_EQ(boxed.lines, expected);
  EXPECT_EQ(boxed["EMPTY"].bbox, (BoundingBox{0, 0, 0, 0}));
  // The array's zero-sized copies reach from (0, 0) to the last pitch.
  EXPECT_EQ(boxed["TOP"].bbox, (BoundingBox{0, -3, 200, 100}));
}

TEST(StructureBox, ReferenceToANamelessStructureEndsItsList) {
  GdsStructure srefs = cell("SREFS");
  srefs.srefs.push_back(sref("LEAF", 0, 0));
  srefs.srefs.push_back(sref("", 0, 0));
  srefs.srefs.push_back(sref("LEAF", 1000, 1000));  // skipped
  srefs.arefs.push_back(
      arrayReference("LEAF", 1, 1, {-50, -50, -40, -50, -50, -40}));  // still counts

  GdsStructure arefs = leaf("AREFS", {0, 0, 1, 1});
  arefs.arefs.push_back(arrayReference("LEAF", 1, 1, {20, 20, 30, 20, 20, 30}));
  arefs.arefs.push_back(arrayReference("", 1, 1, {0, 0, 1, 0, 0, 1}));
  arefs.arefs.push_back(arrayReference("LEAF", 1, 1, {900, 900, 910, 900, 900, 910}));  // skipped

  GdsStructure nothing = cell("NOTHING");
  nothing.arefs.push_back(arrayReference("", 1, 1, {5, 5, 6, 5, 5, 6}));

  // A nameless reference prints two lines and ends its own list: the SREF after it is skipped, but
  // the array list of the same structure is still read. So SREFS joins LEAF at 0, 0 with the array
  // at -50, -50, giving -50, -50, 10, 10, and AREFS joins its own 0..1 with the array at 20, 20.
  const Boxed boxed = computeBoxes({srefs, arefs, nothing, leaf("LEAF", {0, 0, 10, 10})});
  EXPECT_EQ(
      boxed.lines,
      (std::vector<std::string>{
          "Error: reference to structure with no name.", "Terminating SREF bounding box check.",
          "Error: reference to structure with no name.", "Terminating AREF bounding box check.",
          "Error: reference to structure with no name.", "Terminating AREF bounding box check."}));
  EXPECT_EQ(boxed["SREFS"].bbox, (BoundingBox{-50, -50, 10, 10}));
  EXPECT_EQ(boxed["AREFS"].bbox, (BoundingBox{0, 0, 30, 30}));
  EXPECT_EQ(boxed["NOTHING"].bbox, (BoundingBox{0, 0, 0, 0}));
}

TEST(StructureBox, MissingStructuresAreReportedOnceAndCountNothing) {
  GdsStructure top = cell("TOP");
  top.srefs.push_back(sref("GHOST", -900, -900));
  top.srefs.push_back(sref("GHOST", 900, 900));
  top.srefs.push_back(sref("LEAF", 100, 100));
  top.arefs.push_back(arrayReference("PHANTOM", 1, 1, {-900, -900, 900, -900, -900, 900}));
  top.arefs.push_back(arrayReference("LEAF", 1, 1, {-10, -10, 0, -10, -10, 0}));
  GdsStructure other = leaf("OTHER", {0, 0, 1, 1});
  other.srefs.push_back(sref("GHOST", 0, 0));
  other.srefs.push_back(sref("ghost", 0, 0));  // names are case sensitive

  // GHOST is referenced three times in two structures but reported once. TOP's box comes from LEAF
  // alone: the reference at 100, 100 (to 110) and the array at -10, -10 (to 0) give -10, -10, 110,
  // 110.
  const Boxed boxed = computeBoxes({top, other, leaf("LEAF", {0, 0, 10, 10})});
  EXPECT_EQ(boxed.lines,
            (std::vector<std::string>{missingWarning("GHOST"), missingWarning("PHANTOM"),
                                      missingWarning("ghost")}));
  EXPECT_EQ(boxed["TOP"].bbox, (BoundingBox{-10, -10, 110, 110}));
  EXPECT_EQ(boxed["OTHER"].bbox, (BoundingBox{0, 0, 1, 1}));
  // A missing name holds nobody back and is not registered.
  EXPECT_EQ(boxed["TOP"].level, 0u);
  EXPECT_EQ(boxed["OTHER"].level, 0u);
  EXPECT_EQ(boxed["LEAF"].level, 1u);
  EXPECT_EQ(boxed.library.structureIndex.count("GHOST"), 0u);
  EXPECT_EQ(boxed.library.structureIndex.count("PHANTOM"), 0u);
  EXPECT_EQ(boxed.library.structures.size(), 3u);
}

TEST(StructureBox, ValuesSaturateAtTheEndsOfTheRange) {
  struct Case {
    const char* what;
    GdsStructure top;
    BoundingBox leafBox;
    BoundingBox expected;
  };
  auto with = [](auto add) {
    GdsStructure top = cell("TOP");
    add(top);
    return top;
  };
  // Magnifying 10 or 20 by 1e300 leaves the 32-bit range and saturates, while the low side stays 0
  // and is only shifted. Reflecting kMin gives 2^31, which saturates to kMax. A point at kMax
  // shifted by 10 stays kMax.
  const std::vector<Case> cases = {
      {"huge magnification",
       with([](GdsStructure& t) { t.srefs.emplace_back("LEAF", 5, 5, false, 0, 1e300); }),
       {0, 0, 10, 20},
       {5, 5, kMax, kMax}},
      {"huge magnification, reflected",
       with([](GdsStructure& t) { t.srefs.emplace_back("LEAF", 0, 0, true, 0, 1e300); }),
       {0, 0, 10, 20},
       {0, kMin, kMax, 0}},
      {"huge magnification, turned",
       with([](GdsStructure& t) { t.srefs.emplace_back("LEAF", 0, 0, false, 90, 1e300); }),
       {0, 0, 10, 20},
       {kMin, 0, 0, kMax}},
      {"reflection of the lowest y",
       with([](GdsStructure& t) { t.srefs.emplace_back("LEAF", 0, 0, true, 0, 1); }),
       {0, kMin, 10, 0},
       {0, 0, 10, kMax}},
      {"reference point at the ends",
       with([](GdsStructure& t) { t.srefs.emplace_back("LEAF", kMax, kMin); }),
       {0, 0, 10, 20},
       {kMax, kMin, kMax, kMin + 20}},
      {"path width with the top bit set",
       with([](GdsStructure& t) {
         // The width is unsigned, so 0xFFFFFFFF is about 2^32, not -1; half of it carries every
         // side past the range.
         t.paths.emplace_back(1, 0xFFFFFFFFu, Coordinates{-10, 10}, Coordinates{-10, 10});
       }),
       {0, 0, 1, 1},
       {kMin, kMin, kMax, kMax}},
      {"path width 2^31",
       with([](GdsStructure& t) {
         // Half of 2^31 is exactly 2^30, so this width still fits without saturating.
         t.paths.emplace_back(1, 0x80000000u, Coordinates{0}, Coordinates{0});
       }),
       {0, 0, 1, 1},
       {-(1 << 30), -(1 << 30), 1 << 30, 1 << 30}},
      {"boundary at the ends",
       with([](GdsStructure& t) { t.boundaries.emplace_back(1, kMin, kMin, kMax, kMax); }),
       {0, 0, 1, 1},
       {kMin, kMin, kMax, kMax}},
      {"array beyond the largest x",
       with([](GdsStructure& t) {
         // Column pitch 10, so the single copy starts at kMax - 10, and its width of 100 saturates
         // at kMax.
         t.arefs.push_back(arrayReference("LEAF", 1, 1, {kMax - 10, 0, kMax, 0, kMax - 10, 10}));
       }),
       {0, 0, 100, 100},
       {kMax - 10, 0, kMax, 100}},
      {"array of a structure spanning the whole range",
       with([](GdsStructure& t) {
         // The leaf's width, kMax - kMin, does not fit in 32 bits; the expected box runs from the
         // origin to kMax on both axes.
         t.arefs.push_back(arrayReference("LEAF", 1, 1, {0, 0, 10, 0, 0, 10}));
       }),
       {kMin, kMin, kMax, kMax},
       {0, 0, kMax, kMax}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Boxed boxed = computeBoxes({c.top, leaf("LEAF", c.leafBox)});
    EXPECT_TRUE(boxed.lines.empty());
    EXPECT_EQ(boxed["TOP"].bbox, c.expected);
  }
}

TEST(StructureBox, HelperOperations) {
  std::array<double, 2> point{10, 0};
  rotatePoint(point, 0, 0, 90);
  EXPECT_EQ(point, (std::array<double, 2>{0, 10}));
  point = {12, 5};
  // (12, 5) turned half a circle about (2, 5) lands at (-8, 5).
  rotatePoint(point, 2, 5, 180);
  EXPECT_EQ(point, (std::array<double, 2>{-8, 5}));
  point = {0.5, -0.5};
  rotatePoint(point, 0, 0, 0);
  EXPECT_EQ(point, (std::array<double, 2>{1, -1}));  // halves away from zero

  BoundingBox box{7, 7, 7, 7};
  // With no points, false is returned and the box is left untouched; otherwise the box becomes the
  // minimum and maximum of each list.
  EXPECT_FALSE(pointListBox({}, {}, box));
  EXPECT_EQ(box, (BoundingBox{7, 7, 7, 7}));
  EXPECT_TRUE(pointListBox({3, -1, 2}, {0, 9, -4}, box));
  EXPECT_EQ(box, (BoundingBox{-1, -4, 3, 9}));

  // Matching is exact: case and trailing spaces both count.
  EXPECT_TRUE(containsName("B", {"A", "B"}));
  EXPECT_FALSE(containsName("b", {"A", "B"}));
  EXPECT_FALSE(containsName("B ", {"A", "B"}));

  // One structure on its own reads the current boxes of the structures it references.
  GdsLibrary library;
  GdsStructure top = cell("TOP");
  top.srefs.push_back(sref("LEAF", 1, 1));
  library.addStructure(top);
  GdsStructure placed = cell("LEAF");
  placed.bbox = {0, 0, 4, 4};
  library.addStructure(placed);
  // LEAF's box is read as set, not computed; shifted by (1, 1), it gives 1, 1, 5, 5.
  EXPECT_EQ(elementByElementBox(library, 0), (BoundingBox{1, 1, 5, 5}));
}

TEST(BoundingBoxes, EmptyLibraryAndLibraryWithoutReferences) {
  // With no structures, nothing is printed and maxLevel stays 0; without references, every
  // structure sits at level 0.
  Boxed empty = computeBoxes({});
  EXPECT_TRUE(empty.lines.empty());
  EXPECT_EQ(empty.library.maxLevel, 0u);

  const Boxed flat = computeBoxes({leaf("A", {0, 0, 1, 2}), cell("B"), leaf("C", {-3, -3, 0, 0})});
  EXPECT_TRUE(flat.lines.empty());
  EXPECT_EQ(flat["A"].bbox, (BoundingBox{0, 0, 1, 2}));
  EXPECT_EQ(flat["C"].bbox, (BoundingBox{-3, -3, 0, 0}));
  for (const auto& structure : flat.library.structures)
    EXPECT_EQ(structure.level, 0u);
  EXPECT_EQ(flat.library.maxLevel, 0u);
}

TEST(BoundingBoxes, ChainsAreBoxedFromTheBottomUpInAnyStoredOrder) {
  GdsStructure s1 = cell("S1");
  s1.srefs.push_back(sref("S2", 0, 100));
  GdsStructure s2 = cell("S2");
  s2.srefs.push_back(sref("S3", 100, 0));
  const GdsStructure s3 = leaf("S3", {0, 0, 10, 10});
  std::vector<GdsStructure> order = {s1, s2, s3};
  // Sorted first so that next_permutation visits all six orders of the three structures.
  std::sort(order.begin(), order.end(),
            [](const GdsStructure& a, const GdsStructure& b) { return a.name < b.name; });
  do {
    std::vector<GdsStructure> stored = order;
    // S4 neither references nor is referenced, yet it is expected at level 2 alongside S3, the
    // deepest.
    stored.push_back(leaf("S4", {0, 0, 1, 1}));
    const Boxed boxed = computeBoxes(stored);
    const std::string names =
        stored[0].name + " " + stored[1].name + " " + stored[2].name + " " + stored[3].name;
    // A structure boxed before the one it references would meet a zero box and say so.
    EXPECT_TRUE(boxed.lines.empty()) << names;
    EXPECT_EQ(boxed["S1"].level, 0u) << names;
    EXPECT_EQ(boxed["S2"].level, 1u) << names;
    EXPECT_EQ(boxed["S3"].level, 2u) << names;
    EXPECT_EQ(boxed["S4"].level, 2u) << names;
    EXPECT_EQ(boxed.library.maxLevel, 2u) << names;
    // S3 placed at (100, 0) gives S2 100..110, 0..10, and S2 placed at (0, 100) gives S1 100..110,
    // 100..110.
    EXPECT_EQ(boxed["S3"].bbox, (BoundingBox{0, 0, 10, 10})) << names;
    EXPECT_EQ(boxed["S2"].bbox, (BoundingBox{100, 0, 110, 10})) << names;
    EXPECT_EQ(boxed["S1"].bbox, (BoundingBox{100, 100, 110, 110})) << names;
  } while (std::next_permutation(
      order.begin(), order.end(),
      [](const GdsStructure& a, const GdsStructure& b) { return a.name < b.name; }));
}

TEST(BoundingBoxes, TheLongestChainSetsTheLevel) {
  GdsStructure s1 = cell("S1");
  s1.srefs.push_back(sref("S3", 0, 0));
  s1.arefs.push_back(arrayReference("S2", 1, 1, {0, 0, 1, 0, 0, 1}));
  GdsStructure s2 = cell("S2");
  s2.srefs.push_back(sref("S3", 50, 50));
  // S3 is reached both directly and through S2, and the longer path puts it at level 2. S2's box
  // is 50..60, but only its size counts in the array, so the copy at the origin adds 0..10 and S1
  // ends up 0, 0, 10, 10.
  Boxed boxed = computeBoxes({s1, s2, leaf("S3", {0, 0, 10, 10})});
  EXPECT_TRUE(boxed.lines.empty());
  EXPECT_EQ(boxed["S1"].level, 0u);
  EXPECT_EQ(boxed["S2"].level, 1u);
  EXPECT_EQ(boxed["S3"].level, 2u);
  EXPECT_EQ(boxed["S1"].bbox, (BoundingBox{0, 0, 10, 10}));

  // A second run boxes afresh and never lowers maxLevel.
  boxed.library.maxLevel = 7;
  // A stale box, to show that the second run replaces it rather than joining it.
  boxed.library.structures[0].bbox = {1, 2, 3, 4};
  const std::string output = captureOutput([&] { computeBoundingBoxes(boxed.library); });
  EXPECT_EQ(output, "");
  EXPECT_EQ(boxed.library.maxLevel, 7u);
  EXPECT_EQ(boxed["S1"].bbox, (BoundingBox{0, 0, 10, 10}));
}

TEST(BoundingBoxes, SelfReference) {
  GdsStructure self = leaf("SELF", {0, 0, 10, 10});
  self.srefs.push_back(sref("SELF", 50, 50));
  // SELF meets itself before it is boxed, so its reference adds only the point (50, 50); joined
  // with the boundary 0..10, this gives 0, 0, 50, 50.
  const Boxed boxed = computeBoxes({self, leaf("OTHER", {0, 0, 1, 1})});
  EXPECT_EQ(boxed.lines, (std::vector<std::string>{cycleWarning("SELF"), kUninitialized}));
  EXPECT_EQ(boxed["SELF"].level, 0u);
  EXPECT_EQ(boxed["SELF"].bbox, (BoundingBox{0, 0, 50, 50}));
  EXPECT_EQ(boxed["OTHER"].bbox, (BoundingBox{0, 0, 1, 1}));
}

TEST(BoundingBoxes, CyclesAndStructuresAboveThemJoinTheTopLevel) {
  GdsStructure top = cell("TOP");  // above the cycle
  top.srefs.push_back(sref("A", 0, 0));
  GdsStructure a = cell("A");
  a.srefs.push_back(sref("B", 0, 0));
  a.srefs.push_back(sref("LEAF", 100, 0));
  GdsStructure b = cell("B");
  b.srefs.push_back(sref("C", 0, 0));
  GdsStructure c = cell("C");
  c.srefs.push_back(sref("A", 1, 1));
  GdsStructure fine = cell("FINE");
  fine.srefs.push_back(sref("LEAF", 0, 0));

  const Boxed boxed = computeBoxes({top, a, b, c, leaf("LEAF", {0, 0, 10, 10}), fine});
  // Reported before any box is computed; then boxed after the orderable structures, in stored
  // order, so TOP meets A and A meets B still unboxed, while C meets A's final box.
  EXPECT_EQ(boxed.lines, (std::vector<std::string>{
                             cycleWarning("TOP"), cycleWarning("A"), cycleWarning("B"),
                             cycleWarning("C"), kUninitialized, kUninitialized, kUninitialized}));
  for (const char* name : {"TOP", "A", "B", "C", "FINE"})
    EXPECT_EQ(boxed[name].level, 0u) << name;
  EXPECT_EQ(boxed["LEAF"].level, 1u);
  EXPECT_EQ(boxed.library.maxLevel, 1u);
  // FINE is outside the cycle and meets LEAF's final box. A joins B's point (0, 0) with LEAF at
  // 100 (to 110, 10). C then places A's 0..110, 0..10 at (1, 1), giving 1, 1, 111, 11.
  EXPECT_EQ(boxed["FINE"].bbox, (BoundingBox{0, 0, 10, 10}));
  EXPECT_EQ(boxed["TOP"].bbox, (BoundingBox{0, 0, 0, 0}));
  EXPECT_EQ(boxed["A"].bbox, (BoundingBox{0, 0, 110, 10}));
  EXPECT_EQ(boxed["B"].bbox, (BoundingBox{0, 0, 0, 0}));
  EXPECT_EQ(boxed["C"].bbox, (BoundingBox{1, 1, 111, 11}));
}

TEST(BoundingBoxes, DeepChainWithoutRecursion) {
  constexpr int kDepth = 100000;
  GdsLibrary library;
  for (int i = 0; i < kDepth; ++i) {
    GdsStructure structure = cell("S" + std::to_string(i));
    if (i + 1 < kDepth)
      structure.srefs.emplace_back("S" + std::to_string(i + 1), 1, 0);
    else
      structure.boundaries.emplace_back(1, 0, 0, 10, 10);
    library.addStructure(std::move(structure));
  }
  library.structureIndex.try_emplace("", kUnnamedStructurePosition);
  const std::string output = captureOutput([&] { computeBoundingBoxes(library); });
  EXPECT_EQ(output, "");
  EXPECT_EQ(library.maxLevel, static_cast<uint32_t>(kDepth - 1));
  for (int i = 0; i < kDepth; ++i) {
    const GdsStructure& structure = library.structures[static_cast<size_t>(i)];
    ASSERT_EQ(structure.level, static_cast<uint32_t>(i)) << structure.name;
    // Each structure places the next at (1, 0), so S_i is shifted by kDepth - 1 - i; S0 spans
    // 99999..100009.
    const int32_t shift = kDepth - 1 - i;
    ASSERT_EQ(structure.bbox, (BoundingBox{shift, 0, shift + 10, 10})) << structure.name;
  }
}

TEST(BoundingBoxes, WideLevelsMatchBoxingOneByOne) {
  // Levels wide enough to be shared among threads, with references that bring lines (to
  // missing structures, to an empty one): the lines and boxes must be those of boxing each
  // structure in turn.
  std::vector<GdsStructure> structures = {leaf("LEAF", {-7, -3, 40, 25}), cell("EMPTY")};
  GdsStructure top = cell("TOP");
  // 300 middle structures of 150 references each, with positions, reflections, 90-degree turns and
  // the 1.5 magnification varying with i and m.
  for (int m = 0; m < 300; ++m) {
    GdsStructure middle = cell("MID" + std::to_string(m));
    for (int i = 0; i < 150; ++i)
      middle.srefs.emplace_back("LEAF", 1000 * i - m, 37 * m, i % 2 == 1, 90.0 * (i % 4),
                                i % 3 == 0 ? 1.5 : 1.0);
    // m = 7, 47, ..., 287 give eight references to GONE0, GONE1 and GONE2, three distinct names; m
    // = 11, 101, 191, 281 give the four references to EMPTY.
    if (m % 40 == 7) middle.srefs.emplace_back("GONE" + std::to_string(m % 3), 0, 0);
    if (m % 90 == 11) middle.srefs.emplace_back("EMPTY", 5, 5);
    top.srefs.emplace_back(middle.name, 0, 100000 * m);
    structures.push_back(std::move(middle));
  }
  structures.push_back(std::move(top));
  const Boxed boxed = computeBoxes(structures);

  // Each structure in turn, read element by element and through computeStructureBox alike.
  for (const bool summarised : {false, true}) {
    SCOPED_TRACE(summarised ? "computeStructureBox" : "element by element");
    // A fresh copy boxed in stored order: LEAF and EMPTY first, then the middles, then TOP, so
    // each structure meets final boxes.
    Boxed oneByOne;
    for (const auto& structure : structures)
      oneByOne.library.addStructure(structure);
    oneByOne.library.structureIndex.try_emplace("", kUnnamedStructurePosition);
    // Shared over the whole run, so that each missing name is reported once, as in the full
    // calculation.
    ReportedNames reported;
    const std::string output = captureOutput([&] {
      for (auto& structure : oneByOne.library.structures) {
        const int32_t index = findStructure(oneByOne.library, structure.name);
        if (summarised)
          computeStructureBox(oneByOne.library, index, structure.bbox, &reported);
        else
          structure.bbox = elementByElementBox(oneByOne.library, index, &reported);
      }
    });
    EXPECT_EQ(boxed.lines, splitLines(output));
    EXPECT_EQ(boxed.lines.size(), 7u);  // three missing names, four meetings of the empty one
    for (const auto& structure : structures)
      EXPECT_EQ(boxed[structure.name].bbox, oneByOne[structure.name].bbox) << structure.name;
  }
  EXPECT_EQ(boxed["TOP"].level, 0u);
  EXPECT_EQ(boxed["MID0"].level, 1u);
  EXPECT_EQ(boxed["LEAF"].level, 2u);
}

TEST(BoundingBoxes, ComputedAtTheEndOfAnImport) {
  // STRANS 0x8000 is the GDSII reflection bit. The array matches the "turned by 90" case, with
  // reflection and magnification 3 changing nothing. The reference reflects 0, 0, 50, 40 to y
  // -40..0 and doubles it to x 0..100, y -80..0. Turning corners (0, -80) and (100, 0) gives (80,
  // 0) and (0, 100), so the shift makes 1000..1080, 0..100.
  const Bytes bytes = StreamBuilder()
                          .libraryHeader()
                          .beginStructure("TOP")
                          .none(rec::AREF)
                          .text(rec::SNAME, "LEAF")
                          .bits(rec::STRANS, 0x8000)
                          .real8(rec::MAG, {encodeReal8(3.0)})
                          .real8(rec::ANGLE, {encodeReal8(90.0)})
                          .int2(rec::COLROW, {3, 2})
                          .int4(rec::XY, {0, 0, 0, 300, -200, 0})
                          .none(rec::ENDEL)
                          .none(rec::SREF)
                          .text(rec::SNAME, "LEAF")
                          .bits(rec::STRANS, 0x8000)
                          .real8(rec::MAG, {encodeReal8(2.0)})
                          .real8(rec::ANGLE, {encodeReal8(90.0)})
                          .int4(rec::XY, {1000, 0})
                          .none(rec::ENDEL)
                          .endStructure()
                          .beginStructure("LEAF")
                          .boundary(1, {0, 0, 50, 0, 50, 40, 0, 40, 0, 0})
                          .endStructure()
                          .endLibrary()
                          .bytes();
  GdsLibrary library;
  const std::string output = captureOutput([&] {
    MemorySource source(bytes);
    EXPECT_EQ(importStream(library, source, "in.gds"), Status::Ok);
  });
  // The box calculation is expected to add no lines of its own to this import.
  EXPECT_EQ(splitLines(output), (std::vector<std::string>{"Importing \"in.gds\" into Tessel.",
                                                          "Reached end of library.",
                                                          "GDS file successfully imported."}));
  ASSERT_EQ(library.structures.size(), 2u);
  EXPECT_EQ(library.structures[1].bbox, (BoundingBox{0, 0, 50, 40}));
  // The array contributes -140, 0, 0, 250; the reference 1000, 0, 1080, 100.
  EXPECT_EQ(library.structures[0].bbox, (BoundingBox{-140, 0, 1080, 250}));
  EXPECT_EQ(library.structures[0].level, 0u);
  EXPECT_EQ(library.structures[1].level, 1u);
  EXPECT_EQ(library.maxLevel, 1u);
}

}  // namespace
}  // namespace tessel::testing
