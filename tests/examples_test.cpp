// tessel -g end to end: its console lines, the bytes of both example files, and what importing
// them gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "commands/examples.h"
#include "commands/model_read.h"
#include "support/support.h"
#include "support/written.h"

namespace tessel::testing {
namespace {

// Twelve zero values, the form maskTimestamps leaves each BGNLIB and BGNSTR stamp in, so the
// expected files compare equal to the masked written ones.
constexpr std::array<int32_t, 12> kMasked{};

// The arrow_box structure after its BGNSTR: one boundary on layer 2 whose 11 points end back at
// (0,0), two paths on layer 1 with pathtype 2 and width 5, then ENDSTR.
Bytes arrowBoxBody() {
  return StreamBuilder()
      .text(rec::STRNAME, "arrow_box")
      .none(rec::BOUNDARY)
      .int2(rec::LAYER, {2})
      .int2(rec::DATATYPE, {0})
      .int4(rec::XY, {0,   0,   150, 0,   150, 250, 250, 250, 250, 150, 150,
                      150, 150, 0,   400, 0,   400, 400, 0,   400, 0,   0})
      .none(rec::ENDEL)
      .none(rec::PATH)
      .int2(rec::LAYER, {1})
      .int2(rec::DATATYPE, {0})
      .int2(rec::PATHTYPE, {2})
      .int4(rec::WIDTH, {5})
      .int4(rec::XY, {0, 700, 200, 900, 400, 700})
      .none(rec::ENDEL)
      .none(rec::PATH)
      .int2(rec::LAYER, {1})
      .int2(rec::DATATYPE, {0})
      .int2(rec::PATHTYPE, {2})
      .int4(rec::WIDTH, {5})
      .int4(rec::XY, {200, 900, 200, 0})
      .none(rec::ENDEL)
      .endStructure()
      .bytes();
}

// One SREF to arrow_box at (x, y) with all STRANS bits clear and no magnification or angle
// records, which the import test reads back as no reflection, scale 1 and angle 0.
Bytes sref(int32_t x, int32_t y) {
  return StreamBuilder()
      .none(rec::SREF)
      .text(rec::SNAME, "arrow_box")
      .bits(rec::STRANS, 0)
      .int4(rec::XY, {x, y})
      .none(rec::ENDEL)
      .bytes();
}

// Both files with zeroed timestamps.
Bytes expectedExample1() {
  // example1 holds arrow_box alone, so its only BGNSTR comes straight after the library header.
  return StreamBuilder()
      .raw(writtenLibraryHeader(kExampleLibraryName, kMasked))
      .raw(stampedRecord(rec::BGNSTR, kMasked))
      .raw(arrowBoxBody())
      .endLibrary()
      .bytes();
}

// example2 repeats arrow_box and adds example2, which places it twice.
Bytes expectedExample2() {
  return StreamBuilder()
      .raw(writtenLibraryHeader(kExampleLibraryName, kMasked))
      .raw(stampedRecord(rec::BGNSTR, kMasked))
      .raw(arrowBoxBody())
      .raw(writtenStructureStart("example2", kMasked))
      .raw(sref(0, 0))
      .raw(sref(500, 500))
      .endStructure()
      .endLibrary()
      .bytes();
}

// The payloads of every BGNLIB and BGNSTR record in `bytes`.
std::vector<Bytes> timestamps(const Bytes& bytes) {
  // `at` is the offset of the current record, advanced by each record's whole length, header
  // included.
  std::vector<Bytes> stamps;
  size_t at = 0;
  // The payload starts 4 bytes in, after the record's length and code; a BGNLIB of length 28 gives
  // bytes at+4 up to at+28, 24 bytes.
  for (const auto& [code, length] : recordList(bytes)) {
    if (code == rec::BGNLIB || code == rec::BGNSTR)
      stamps.emplace_back(bytes.begin() + at + 4, bytes.begin() + at + length);
    at += length;
  }
  return stamps;
}

const std::vector<std::string> kConsoleLines = {
    "Creating \"example1.gds\" done.",  "Copying GDS binaries from \"example1.gds\"",
    "Structure: \"arrow_box\" copying", "Copying GDS binaries of \"example1.gds\" done.",
    "Creating \"example2.gds\" done.",
};

void expectExampleFiles(const TempDir& dir) {
  const Bytes first = readBytes(dir.file("example1.gds"));
  const Bytes second = readBytes(dir.file("example2.gds"));
  EXPECT_EQ(maskTimestamps(first), expectedExample1());
  EXPECT_EQ(maskTimestamps(second), expectedExample2());

  // One run, one timestamp: every BGNLIB and BGNSTR of both files carries the same moment twice.
  std::vector<Bytes> stamps = timestamps(first);
  const std::vector<Bytes> more = timestamps(second);
  stamps.insert(stamps.end(), more.begin(), more.end());
  // Two stamps from example1 (BGNLIB, one BGNSTR) and three from example2 (BGNLIB, two BGNSTR).
  ASSERT_EQ(stamps.size(), 5u);
  for (const Bytes& stamp : stamps)
    EXPECT_EQ(stamp, stamps[0]);
  // The first 12 bytes of the payload match the next 12.
  EXPECT_TRUE(std::equal(stamps[0].begin(), stamps[0].begin() + 12, stamps[0].begin() + 12));
}

TEST(Examples, GenerateWritesBothFiles) {
  TempDir dir;
  // Runs in the empty temporary folder, so both files are written there.
  const RunResult run = runTessel({"-g"}, dir.path().string());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.linesAfterBanner(), kConsoleLines);
  expectExampleFiles(dir);

  // A second run rewrites both files the same way.
  const RunResult again = runTessel({"-g"}, dir.path().string());
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_EQ(again.linesAfterBanner(), kConsoleLines);
  expectExampleFiles(dir);
}

TEST(Examples, ImportGivesTheExampleStructures) {
  TempDir dir;
  // Only the exit code matters here; the files are read back below.
  ASSERT_EQ(runTessel({"-g"}, dir.path().string()).exitCode, 0);
  GdsLibrary first;
  GdsLibrary second;
  // The importer's console lines are captured so they stay out of the test output.
  captureOutput([&] {
    EXPECT_EQ(importStream(first, dir.file("example1.gds")), Status::Ok);
    EXPECT_EQ(importStream(second, dir.file("example2.gds")), Status::Ok);
  });

  ASSERT_EQ(first.structures.size(), 1u);
  const GdsStructure& arrow = first.structures[0];
  EXPECT_EQ(arrow.name, "arrow_box");
  ASSERT_EQ(arrow.boundaries.size(), 1u);
  EXPECT_EQ(arrow.boundaries[0].layer, 2u);
  // The XY pairs split into x and y lists in order: (0,0), (150,0), (150,250) give x 0, 150, 150
  // and y 0, 0, 250.
  EXPECT_EQ(arrow.boundaries[0].xCor,
            (Coordinates{0, 150, 150, 250, 250, 150, 150, 400, 400, 0, 0}));
  EXPECT_EQ(arrow.boundaries[0].yCor, (Coordinates{0, 0, 250, 250, 150, 150, 0, 0, 400, 400, 0}));
  ASSERT_EQ(arrow.paths.size(), 2u);
  // The paths' XY pairs split the same way; the first path's (0,700), (200,900), (400,700) give
  // these lists.
  const Coordinates pathX[] = {{0, 200, 400}, {200, 200}};
  const Coordinates pathY[] = {{700, 900, 700}, {900, 0}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(arrow.paths[i].layer, 1u);
    EXPECT_EQ(arrow.paths[i].width, 5u);
    EXPECT_EQ(arrow.paths[i].pathtype, 2);
    EXPECT_EQ(arrow.paths[i].xCor, pathX[i]);
    EXPECT_EQ(arrow.paths[i].yCor, pathY[i]);
  }
  EXPECT_TRUE(arrow.srefs.empty() && arrow.arefs.empty() && arrow.texts.empty() &&
              arrow.nodes.empty() && arrow.boxes.empty());

  // Structures come in file order: arrow_box first, then example2.
  ASSERT_EQ(second.structures.size(), 2u);
  EXPECT_EQ(second.structures[0].name, "arrow_box");
  EXPECT_EQ(second.structures[0].boundaries[0].xCor, arrow.boundaries[0].xCor);
  EXPECT_EQ(second.structures[0].paths.size(), 2u);
  const GdsStructure& top = second.structures[1];
  EXPECT_EQ(top.name, "example2");
  ASSERT_EQ(top.srefs.size(), 2u);
  // Both references sit on the diagonal, (0,0) and (500,500), so one value serves for x and y.
  const int32_t at[] = {0, 500};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(top.srefs[i].name, "arrow_box");
    EXPECT_EQ(top.srefs[i].xCor, at[i]);
    EXPECT_EQ(top.srefs[i].yCor, at[i]);
    EXPECT_FALSE(top.srefs[i].reflection);
    EXPECT_EQ(top.srefs[i].scale, 1.0);
    EXPECT_EQ(top.srefs[i].angle, 0.0);
  }
}

}  // namespace
}  // namespace tessel::testing
