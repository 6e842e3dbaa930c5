// tessel -rt: the structure report, as a table on standard output and as JSON in a file, end to
// end against the built binary.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "stream/encode.h"
#include "support/support.h"

namespace tessel::testing {
namespace {

// TOP places A twice and B in a 3 x 2 array; A has a boundary on 1/0 and a path of width 10
// on 2/5, B a text on 3/1 and a box on 4/2.
Bytes reportedLibrary() {
  // Builds the library the first two tests report on, and every expected count follows from it: A
  // is placed by TOP's two SREFs and B by the 3 x 2 AREF, so A has 2 instances and B has 6.
  return StreamBuilder()
      .libraryHeader()
      .beginStructure("A")
      .boundary(1, {0, 0, 10, 0, 10, 10, 0, 10, 0, 0})
      .none(rec::PATH)
      .int2(rec::LAYER, {2})
      .int2(rec::DATATYPE, {5})
      .int4(rec::WIDTH, {10})
      .int4(rec::XY, {0, 0, 100, 0})
      .none(rec::ENDEL)
      .endStructure()
      .beginStructure("B")
      .none(rec::TEXT)
      .int2(rec::LAYER, {3})
      .int2(rec::TEXTTYPE, {1})
      .int4(rec::XY, {-5, 7})
      .text(rec::STRING, "pin")
      .none(rec::ENDEL)
      .none(rec::BOX)
      .int2(rec::LAYER, {4})
      .int2(rec::BOXTYPE, {2})
      .int4(rec::XY, {0, 0, 20, 0, 20, 20, 0, 20, 0, 0})
      .none(rec::ENDEL)
      .endStructure()
      .beginStructure("TOP")
      .sref("A", 0, 0)
      .sref("A", 1000, 0)
      .none(rec::AREF)
      .text(rec::SNAME, "B")
      .int2(rec::COLROW, {3, 2})
      .int4(rec::XY, {0, 500, 300, 500, 0, 700})
      .none(rec::ENDEL)
      .endStructure()
      .endLibrary()
      .bytes();
}

// The lines a complete import of "in.gds" prints before anything the report adds; each test
// extends a copy of them with what should follow.
const std::vector<std::string> kImportedLines = {"Importing \"in.gds\" into Tessel.",
                                                 "Reached end of library.",
                                                 "GDS file successfully imported."};

// Turns file contents into a string, so a whole report can be compared as text and searched with
// find.
std::string text(const Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// TOP's box is traced from its references. A's box [0, -5, 100, 10], placed at x 0 and 1000, spans
// x 0..1100. The AREF steps (300 - 0) / 3 = 100 across and (700 - 500) / 2 = 100 up, so B's box
// [-5, 0, 20, 20] covers x -5..220 and y 500..620. Their union is [-5, -5, 1100, 620], and the
// user-unit columns are the same numbers times 0.001.
TEST(StructureReport, TableOfStructuresLayersAndRoots) {
  TempDir dir;
  writeBytes(dir.file("in.gds"), reportedLibrary());
  const RunResult run = runTessel({"-rt", "in.gds"}, dir.path().string());
  EXPECT_EQ(run.exitCode, 0);
  std::vector<std::string> expected = kImportedLines;
  for (const char* line : {
           "Library \"lib.db\": user unit 0.001, database unit 1e-09 m; 3 structures, 4 layers, "
           "1 root.",
           "Structures:",
           "  Name  Level  Placed  Instances  Boundaries  Paths  Texts  SREFs  AREFs  Nodes  Boxes"
           "  Points  Box (database units)             Box (user units)",
           // KLayout's boxes: a flush path ends at its end points, a text counts as its origin.
           "  A         1       2          2           1      1      0      0      0      0      0"
           "       7      [0, -5, 100, 10]       [0, -0.005, 0.1, 0.01]",
           "  B         1       6          6           0      0      1      0      0      0      1"
           "       5       [-5, 0, 20, 20]      [-0.005, 0, 0.02, 0.02]",
           "  TOP       0       0          1           0      0      0      2      1      0      0"
           "       0   [-5, -5, 1100, 620]  [-0.005, -0.005, 1.1, 0.62]",
           "Layers:",
           "  Layer  Type  Elements  Box (database units)                Box (user units)",
           "      1     0         1        [0, 0, 10, 10]              [0, 0, 0.01, 0.01]",
           "      2     5         1       [0, -5, 100, 5]         [0, -0.005, 0.1, 0.005]",
           "      3     1         1        [-5, 7, -5, 7]  [-0.005, 0.007, -0.005, 0.007]",
           "      4     2         1        [0, 0, 20, 20]              [0, 0, 0.02, 0.02]",
           "Roots:",
           "  Name  Box (database units)             Box (user units)",
           "  TOP    [-5, -5, 1100, 620]  [-0.005, -0.005, 1.1, 0.62]",
       })
    expected.push_back(line);
  // The whole output after the banner must match line for line, so any change to the table's
  // column widths or spacing fails here.
  EXPECT_EQ(run.linesAfterBanner(), expected);
}

// -o sends the report to the named file instead of standard output, and the expected content shows
// that the upper-case ".JSON" extension still gives JSON.
TEST(StructureReport, JsonForScriptsInAFile) {
  TempDir dir;
  writeBytes(dir.file("in.gds"), reportedLibrary());
  const RunResult run = runTessel({"-rt", "in.gds", "-o", "report.JSON"}, dir.path().string());
  EXPECT_EQ(run.exitCode, 0);
  std::vector<std::string> expected = kImportedLines;
  // Standard output then holds only the import lines and this one line; no part of the report
  // appears there.
  expected.push_back("Creating \"report.JSON\" done.");
  EXPECT_EQ(run.linesAfterBanner(), expected);
  // The file is compared byte for byte, which fixes key order, spacing and the final newline.
  // "children" lists each structure placed directly with its placement count, which is why TOP
  // shows A with 2 and B with 6.
  EXPECT_EQ(
      text(readBytes(dir.file("report.JSON"))),
      "{\n"
      "  \"library\": {\"name\": \"lib.db\", \"userUnit\": 0.001, \"meterUnit\": 1e-09, "
      "\"complete\": true},\n"
      "  \"structures\": [\n"
      "    {\"name\": \"A\", \"level\": 1, \"placed\": 2, \"instances\": 2, \"boundaries\": 1, "
      "\"paths\": 1, \"texts\": 0, \"srefs\": 0, \"arefs\": 0, \"nodes\": 0, \"boxes\": 0, "
      "\"points\": 7, \"box\": [0, -5, 100, 10], \"boxUser\": [0, -0.005, 0.1, 0.01], "
      "\"children\": []},\n"
      "    {\"name\": \"B\", \"level\": 1, \"placed\": 6, \"instances\": 6, \"boundaries\": 0, "
      "\"paths\": 0, \"texts\": 1, \"srefs\": 0, \"arefs\": 0, \"nodes\": 0, \"boxes\": 1, "
      "\"points\": 5, \"box\": [-5, 0, 20, 20], \"boxUser\": [-0.005, 0, 0.02, 0.02], "
      "\"children\": "
      "[]},\n"
      "    {\"name\": \"TOP\", \"level\": 0, \"placed\": 0, \"instances\": 1, \"boundaries\": 0, "
      "\"paths\": 0, \"texts\": 0, \"srefs\": 2, \"arefs\": 1, \"nodes\": 0, \"boxes\": 0, "
      "\"points\": 0, \"box\": [-5, -5, 1100, 620], \"boxUser\": [-0.005, -0.005, 1.1, 0.62], "
      "\"children\": [{\"name\": \"A\", \"placed\": 2}, {\"name\": \"B\", \"placed\": 6}]}\n"
      "  ],\n"
      "  \"layers\": [\n"
      "    {\"layer\": 1, \"type\": 0, \"elements\": 1, \"box\": [0, 0, 10, 10], \"boxUser\": [0, "
      "0, 0.01, 0.01]},\n"
      "    {\"layer\": 2, \"type\": 5, \"elements\": 1, \"box\": [0, -5, 100, 5], \"boxUser\": "
      "[0, -0.005, 0.1, 0.005]},\n"
      "    {\"layer\": 3, \"type\": 1, \"elements\": 1, \"box\": [-5, 7, -5, 7], \"boxUser\": "
      "[-0.005, 0.007, -0.005, 0.007]},\n"
      "    {\"layer\": 4, \"type\": 2, \"elements\": 1, \"box\": [0, 0, 20, 20], \"boxUser\": [0, "
      "0, 0.02, 0.02]}\n"
      "  ],\n"
      "  \"roots\": [\n"
      "    {\"name\": \"TOP\", \"box\": [-5, -5, 1100, 620], \"boxUser\": [-0.005, -0.005, 1.1, "
      "0.62]}\n"
      "  ]\n"
      "}\n");
}

// Placements multiply down the hierarchy, and any name gives valid JSON.
TEST(StructureReport, InstancesThroughTheHierarchyAndAwkwardNames) {
  TempDir dir;
  StreamBuilder file;
  // The name holds a double quote, a backslash, a control byte and a byte above 127, and the JSON
  // has to escape each of them.
  file.libraryHeader().beginStructure("LEAF \"q\"\\\x01\xE9").boundary(1, {0, 0, 1, 1});
  file.endStructure().beginStructure("MID");
  for (int i = 0; i < 3; ++i)
    file.sref("LEAF \"q\"\\\x01\xE9", i, 0);
  file.endStructure().beginStructure("TOP");
  for (int i = 0; i < 4; ++i)
    file.sref("MID", 0, i);
  // One more placement of LEAF, made directly from TOP. LEAF is therefore placed by 4 references,
  // its instances multiply to 3 x 4 + 1 = 13, and it sits at level 2, under MID under TOP.
  file.sref("LEAF \"q\"\\\x01\xE9", 9, 9).endStructure().endLibrary();
  writeBytes(dir.file("in.gds"), file.bytes());
  const RunResult run = runTessel({"-rt", "in.gds", "-o", "r.json"}, dir.path().string());
  EXPECT_EQ(run.exitCode, 0);
  const std::string json = text(readBytes(dir.file("r.json")));
  EXPECT_NE(json.find("{\"name\": \"LEAF \\\"q\\\"\\\\\\u0001\\u00e9\", \"level\": 2, \"placed\": "
                      "4, \"instances\": 13,"),
            std::string::npos)
      << json;
  // MID is placed by TOP's four references, and TOP itself is placed once, so MID has four
  // instances at level 1.
  EXPECT_NE(json.find("{\"name\": \"MID\", \"level\": 1, \"placed\": 4, \"instances\": 4,"),
            std::string::npos)
      << json;
}

// The report's boxes place every reference exactly: an array's elements where its lattice puts
// them, reflected and magnified, any turn applied to the whole box, and a structure with nothing
// in it adds nothing where it is placed.
TEST(StructureReport, BoxesFollowEveryPlacementExactly) {
  // Each case builds LEAF as one rectangular boundary and TOP as a single placement of it, then
  // looks up TOP's box in the roots list of the JSON.
  struct Case {
    const char* what;
    std::vector<int32_t> leafBox;  // the corners of LEAF's one boundary
    std::function<void(StreamBuilder&)> place;
    std::string topBox;
  };
  const std::vector<Case> cases = {
      {"array of a box off the origin",
       {10, 10, 60, 50},
       [](StreamBuilder& b) {
         // Three columns and two rows, stepping 300 / 3 = 100 across and 200 / 2 = 100 up, put
         // LEAF's box [10, 10, 60, 50] at x offsets 0, 100 and 200 and y offsets 0 and 100, giving
         // [10, 10, 260, 150].
         b.none(rec::AREF).text(rec::SNAME, "LEAF").int2(rec::COLROW, {3, 2});
         b.int4(rec::XY, {0, 0, 300, 0, 0, 200}).none(rec::ENDEL);
       },
       "[10, 10, 260, 150]"},
      {"reflected and magnified array",
       {10, 10, 60, 50},
       [](StreamBuilder& b) {
         // Bit 0x8000 of STRANS reflects about the x axis, and the magnification is 2, so LEAF's
         // box becomes [20, -100, 120, -20]. The lattice points are taken from XY as given, so
         // rows at y 0 and 100 and columns at x 0..200 give [20, -100, 320, 80].
         b.none(rec::AREF).text(rec::SNAME, "LEAF").bits(rec::STRANS, 0x8000);
         b.real8(rec::MAG, {encodeReal8(2.0)}).int2(rec::COLROW, {3, 2});
         b.int4(rec::XY, {0, 0, 300, 0, 0, 200}).none(rec::ENDEL);
       },
       "[20, -100, 320, 80]"},
      {"turned by -90",
       {0, 0, 10, 20},
       [](StreamBuilder& b) {
         // A turn of -90 maps (x, y) to (y, -x), so [0, 0, 10, 20] becomes [0, -10, 20, 0] at the
         // origin.
         b.none(rec::SREF).text(rec::SNAME, "LEAF").bits(rec::STRANS, 0);
         b.real8(rec::ANGLE, {encodeReal8(-90.0)}).int4(rec::XY, {0, 0}).none(rec::ENDEL);
       },
       "[0, -10, 20, 0]"},
      {"turned by 45",
       {0, 0, 100, 100},
       [](StreamBuilder& b) {
         // Turned by 45, the corners of [0, 0, 100, 100] span about -70.7..70.7 across and
         // 0..141.4 up. Moved by (5, 5) and rounded to the nearest unit, that is [-66, 5, 76,
         // 146].
         b.none(rec::SREF).text(rec::SNAME, "LEAF").bits(rec::STRANS, 0);
         b.real8(rec::ANGLE, {encodeReal8(45.0)}).int4(rec::XY, {5, 5}).none(rec::ENDEL);
       },
       "[-66, 5, 76, 146]"},
  };
  // One folder serves every case: in.gds and r.json are overwritten on each pass.
  TempDir dir;
  for (const Case& c : cases) {
    // Adds the case's description to any failure reported inside this pass.
    SCOPED_TRACE(c.what);
    StreamBuilder file;
    const std::vector<int32_t>& b = c.leafBox;
    file.libraryHeader().beginStructure("LEAF");
    file.boundary(1, {b[0], b[1], b[2], b[1], b[2], b[3], b[0], b[3], b[0], b[1]}).endStructure();
    file.beginStructure("TOP");
    c.place(file);
    file.endStructure().endLibrary();
    writeBytes(dir.file("in.gds"), file.bytes());
    const RunResult run = runTessel({"-rt", "in.gds", "-o", "r.json"}, dir.path().string());
    EXPECT_EQ(run.exitCode, 0);
    const std::string json = text(readBytes(dir.file("r.json")));
    // Matching from the start of TOP's roots entry ties the found box to TOP and to no other
    // structure.
    EXPECT_NE(json.find("{\"name\": \"TOP\", \"box\": " + c.topBox), std::string::npos) << json;
  }

  // A structure with no elements has no box. Placing it at (1000, 1000) must therefore leave TOP's
  // box at its own boundary, and EMPTY's box columns read "none".
  StreamBuilder file;
  file.libraryHeader().beginStructure("EMPTY").endStructure().beginStructure("TOP");
  file.boundary(1, {0, 0, 1, 0, 1, 1, 0, 0}).sref("EMPTY", 1000, 1000).endStructure().endLibrary();
  writeBytes(dir.file("in.gds"), file.bytes());
  const RunResult run = runTessel({"-rt", "in.gds"}, dir.path().string());
  EXPECT_EQ(run.exitCode, 0);
  const std::string table = run.output;
  // EMPTY is placed once, by TOP, so it sits at level 1 with one placement and one instance.
  EXPECT_NE(table.find("  EMPTY      1       1          1           0      0      0      0      0"
                       "      0      0       0                  none                  none\n"),
            std::string::npos)
      << table;
  // TOP's row counts one boundary, one SREF and 4 points, and its box stops at [0, 0, 1, 1] even
  // though EMPTY is placed far away.
  EXPECT_NE(table.find("  TOP        0       0          1           1      0      0      1      0"
                       "      0      0       4          [0, 0, 1, 1]  [0, 0, 0.001, 0.001]\n"),
            std::string::npos)
      << table;
}

// A report of many megabytes leaves in pieces: every piece arrives, once and in order, on
// standard output and in a file alike.
TEST(StructureReport, LargeReportsArriveWhole) {
  TempDir dir;
  // Nothing places any of these structures, so each one is a root and appears both in the
  // structure table and again among the roots.
  constexpr int kStructures = 12000;  // a table of about 1.7 MB
  StreamBuilder builder;
  builder.libraryHeader();
  for (int i = 0; i < kStructures; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "cell%05d", i);
    // Structure i gets a boundary from x 0 to i and from y 0 to 1, so its box is [0, 0, i, 1]; for
    // i = 0 that box has no width.
    builder.beginStructure(name).boundary(1, {0, 0, i, 0, i, 1, 0, 0}).endStructure();
  }
  writeBytes(dir.file("in.gds"), builder.endLibrary().bytes());

  const RunResult printed = runTessel({"-rt", "in.gds"}, dir.path().string());
  ASSERT_EQ(printed.exitCode, 0);
  const RunResult written = runTessel({"-rt", "in.gds", "-o", "r.txt"}, dir.path().string());
  ASSERT_EQ(written.exitCode, 0);
  const std::string table = text(readBytes(dir.file("r.txt")));
  // Standard output begins with the import lines, while the file holds only the report, so the
  // comparison starts at the report's first line.
  const size_t reportStart = printed.output.find("Library \"");
  ASSERT_NE(reportStart, std::string::npos);
  // Equality means the printed report and the written report are the same bytes, with nothing
  // lost, repeated or reordered in either.
  EXPECT_EQ(printed.output.substr(reportStart), table);
  // The structures, then the one layer, then every structure again as a root.
  const std::string lastStructure =
      "  cell11999      0       0          1           1      0      0      0      0      0      0"
      "       4      [0, 0, 11999, 1]  [0, 0, 11.999, 0.001]\nLayers:\n";
  // The last structure row must be followed directly by the Layers heading, which shows the
  // structure table is complete to its end.
  EXPECT_NE(table.find(lastStructure), std::string::npos);
  const std::string lastRoot = "  cell11999      [0, 0, 11999, 1]  [0, 0, 11.999, 0.001]\n";
  // On failure only the last 200 characters are printed: enough to see how the file ends without
  // dumping megabytes.
  EXPECT_TRUE(table.ends_with(lastRoot)) << table.substr(table.size() - 200);

  const RunResult json = runTessel({"-rt", "in.gds", "-o", "r.json"}, dir.path().string());
  ASSERT_EQ(json.exitCode, 0);
  const std::string document = text(readBytes(dir.file("r.json")));
  size_t names = 0;
  // Each new search starts one past the previous match, so every occurrence is counted. With no
  // references there are no children entries, so every match comes from the structures list or the
  // roots list.
  for (size_t at = 0; (at = document.find("{\"name\": \"cell", at)) != std::string::npos; ++at)
    ++names;
  EXPECT_EQ(names, 2u * kStructures);  // once as a structure, once as a root
  // The JSON must end with the last structure's roots entry followed by the closing of the array
  // and the object, so the file was not cut short.
  EXPECT_TRUE(document.ends_with(
      "},\n    {\"name\": \"cell11999\", \"box\": [0, 0, 11999, 1], \"boxUser\": [0, 0, "
      "11.999, 0.001]}\n  ]\n}\n"));
}

// Bad input gives the lines and the status of -r, then the report of what was read.
// Paths of each type, a diagonal one, references turned by angles that are no whole degrees,
// mirrored and magnified, an array, a text alone, and KLayout's context structure placing the
// real top cell. Every box below is KLayout's own answer (Cell.bbox() of the same file,
// KLayout 0.28.5), not one worked out by the report's rules.
TEST(StructureReport, BoxesAreKLayoutsBoxes) {
  // Writes one PATH on layer 1/0. BGNEXTN and ENDEXTN are written only when extensions are given,
  // as the path type 4 case does.
  auto path = [](StreamBuilder& b, int32_t type, int32_t width, std::vector<int32_t> xy,
                 std::vector<int32_t> extensions = {}) -> StreamBuilder& {
    b.none(rec::PATH).int2(rec::LAYER, {1}).int2(rec::DATATYPE, {0}).int2(rec::PATHTYPE, {type});
    b.int4(rec::WIDTH, {width});
    if (!extensions.empty())
      b.int4(rec::BGNEXTN, {extensions[0]}).int4(rec::ENDEXTN, {extensions[1]});
    return b.int4(rec::XY, xy).none(rec::ENDEL);
  };
  // Starts an SREF or an AREF of child, with its STRANS, then a MAG only when the scale is not
  // exactly 1, then an ANGLE. It returns the builder so the caller can add COLROW and XY.
  auto placed = [](StreamBuilder& b, RecordCode kind, const std::string& child, double angle,
                   double scale, bool mirrored) -> StreamBuilder& {
    b.none(kind).text(rec::SNAME, child).bits(rec::STRANS, mirrored ? 0x8000 : 0);
    if (scale != 1) b.real8(rec::MAG, {encodeReal8(scale)});
    return b.real8(rec::ANGLE, {encodeReal8(angle)});
  };
  StreamBuilder b;
  b.libraryHeader();
  // A flush path stops at its end points and reaches half its width, 240, to each side, hence [0,
  // -240, 4140, 240].
  path(b.beginStructure("FLUSH"), 0, 480, {0, 0, 4140, 0}).endStructure();
  path(b.beginStructure("ROUND"), 1, 10, {0, 0, 100, 37, 150, -20}).endStructure();
  path(b.beginStructure("SQUARE"), 2, 5, {0, 0, 100, 0}).endStructure();
  // Type 4 with a begin extension of 7 and an end extension of -3 runs from x -7 to 97, and the
  // width of 10 gives y -5..5, the expected [-7, -5, 97, 5].
  path(b.beginStructure("EXTENDED"), 4, 10, {0, 0, 100, 0}, {7, -3}).endStructure();
  path(b.beginStructure("DIAGONAL"), 0, 20, {0, 0, 100, 37, 150, -20}).endStructure();
  path(b.beginStructure("DIAGONAL45"), 2, 33, {0, 0, 70, 70, 140, 0}).endStructure();
  b.beginStructure("TEXT").none(rec::TEXT).int2(rec::LAYER, {5}).int2(rec::TEXTTYPE, {0});
  b.int4(rec::XY, {7, -3}).text(rec::STRING, "pin").none(rec::ENDEL).endStructure();
  b.beginStructure("BOX").boundary(2, {0, 0, 100, 0, 100, 50, 0, 50, 0, 0}).endStructure();
  const struct {
    const char* name;
    double angle, scale;
    bool mirrored;
  } turns[] = {{"R30", 30, 1, false},
               {"R44.9", 44.9, 1, false},
               {"R-30", -30, 1, false},
               {"R359.5", 359.5, 1, false},
               {"R30M", 30, 2.5, true}};
  // Each turned placement sits 1000 further along x, from R30 at 0 to R30M at 4000, as the
  // expected boxes show.
  int32_t x = 0;
  for (const auto& turn : turns) {
    placed(b.beginStructure(turn.name), rec::SREF, "BOX", turn.angle, turn.scale, turn.mirrored);
    b.int4(rec::XY, {x, 0}).none(rec::ENDEL).endStructure();
    x += 1000;
  }
  placed(b.beginStructure("ARRAY"), rec::AREF, "BOX", 30, 1.5, true).int2(rec::COLROW, {3, 2});
  b.int4(rec::XY, {0, 0, 900, 520, -200, 400}).none(rec::ENDEL).endStructure();
  // TOP's box joins R30's box [-25, 0, 87, 93] with the text at (7, -3) moved by (-5000, -5000) to
  // (-4993, -5003), giving [-4993, -5003, 87, 93].
  b.beginStructure("TOP").sref("R30", 0, 0).sref("TEXT", -5000, -5000).endStructure();
  // FLUSH is placed only here, so once the context structure's references are ignored it becomes a
  // root.
  b.beginStructure("$$$CONTEXT_INFO$$$").sref("TOP", 0, 0).sref("FLUSH", 0, 0).endStructure();
  TempDir dir;
  writeBytes(dir.file("in.gds"), b.endLibrary().bytes());
  ASSERT_EQ(runTessel({"-rt", "in.gds", "-o", "r.json"}, dir.path().string()).exitCode, 0);
  const std::string json = text(readBytes(dir.file("r.json")));
  const std::pair<const char*, const char*> boxes[] = {
      {"FLUSH", "[0, -240, 4140, 240]"},  {"ROUND", "[-6, -27, 157, 43]"},
      {"SQUARE", "[-2, -3, 102, 3]"},     {"EXTENDED", "[-7, -5, 97, 5]"},
      {"DIAGONAL", "[-3, -27, 158, 49]"}, {"DIAGONAL45", "[-23, -23, 163, 94]"},
      {"TEXT", "[7, -3, 7, -3]"},         {"R30", "[-25, 0, 87, 93]"},
      {"R44.9", "[965, 0, 1071, 106]"},   {"R-30", "[2000, -50, 2112, 43]"},
      {"R359.5", "[3000, -1, 3100, 50]"}, {"R30M", "[4000, -108, 4279, 125]"},
      {"ARRAY", "[-100, -65, 767, 622]"}, {"TOP", "[-4993, -5003, 87, 93]"}};
  for (const auto& [name, box] : boxes) {
    // Searching for the name followed by "level" finds the entry in the structures list, not a
    // children or roots entry with the same name.
    const size_t at = json.find("{\"name\": \"" + std::string(name) + "\", \"level\"");
    ASSERT_NE(at, std::string::npos) << name;
    const size_t boxAt = json.find("\"box\": ", at);
    // The offset of 7 skips "box": and the space after it, and only as many characters as the
    // expected box are compared.
    EXPECT_EQ(json.substr(boxAt + 7, std::string(box).size()), box) << name;
  }
  // The context structure is listed apart; TOP and FLUSH are roots, each at level 0, and the
  // context structure's references count nowhere.
  EXPECT_NE(json.find("  \"context\": {\"name\": \"$$$CONTEXT_INFO$$$\", \"references\": 2},\n"),
            std::string::npos);
  // The context structure gets no entry in the structures list.
  EXPECT_EQ(json.find("{\"name\": \"$$$CONTEXT_INFO$$$\", \"level\""), std::string::npos);
  EXPECT_NE(json.find("{\"name\": \"FLUSH\", \"level\": 0, \"placed\": 0, \"instances\": 1,"),
            std::string::npos);
  EXPECT_NE(json.find("{\"name\": \"TOP\", \"level\": 0, \"placed\": 0, \"instances\": 1,"),
            std::string::npos);
  // R30 is placed once, by TOP, so it is not a root. BOX, reached through TOP and then R30, stands
  // at level 2 even though root structures also place it directly.
  EXPECT_NE(json.find("{\"name\": \"R30\", \"level\": 1, \"placed\": 1,"), std::string::npos);
  EXPECT_NE(json.find("{\"name\": \"BOX\", \"level\": 2,"), std::string::npos);
  // The -r root list must agree with the report: the context structure, R30, BOX and TEXT are left
  // out of it.
  const RunResult roots = runTessel({"-r", "in.gds"}, dir.path().string());
  EXPECT_EQ(roots.linesAfterBanner().back(),
            "Root GDS structures:   FLUSH  ROUND  SQUARE  EXTENDED  DIAGONAL  DIAGONAL45  R44.9  "
            "R-30  R359.5  R30M  ARRAY  TOP");
}

TEST(StructureReport, DamagedAndMissingInput) {
  TempDir dir;
  Bytes cut = reportedLibrary();
  cut.resize(cut.size() - 20);  // inside TOP
  writeBytes(dir.file("in.gds"), cut);
  const RunResult damaged = runTessel({"-rt", "in.gds"}, dir.path().string());
  // A partial read exits with 1, yet the report of what was read still follows the import lines.
  EXPECT_EQ(damaged.exitCode, 1);
  const auto lines = damaged.linesAfterBanner();
  // Only the second, fourth and sixth lines after the banner are checked; the others are left
  // free.
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[1], "Error: Unexpected end of file.");
  EXPECT_EQ(lines[3], "GDS file partly imported.");
  EXPECT_EQ(lines[5], "The library was read only in part: this is what was read.");

  const RunResult json = runTessel({"-rt", "in.gds", "-o", "r.json"}, dir.path().string());
  EXPECT_EQ(json.exitCode, 1);
  // The JSON marks a partial read with "complete": false.
  EXPECT_NE(text(readBytes(dir.file("r.json"))).find("\"complete\": false"), std::string::npos);

  // The report never goes over the layout it reports on.
  const RunResult over = runTessel({"-rt", "in.gds", "-o", "in.gds"}, dir.path().string());
  // Naming the input as the output is refused with status 2, and nothing follows the error line.
  EXPECT_EQ(over.exitCode, 2);
  EXPECT_EQ(
      over.linesAfterBanner(),
      (std::vector<std::string>{"Error: \"in.gds\" is the file to read, not a report to write."}));
  // The input still holds exactly the bytes written to it, so the refused run did not touch it.
  EXPECT_EQ(readBytes(dir.file("in.gds")), cut);

  const RunResult missing = runTessel({"-rt", "missing.gds"}, dir.path().string());
  // A file that cannot be opened gives status 1, with the system's reason on a second, indented
  // line.
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.linesAfterBanner(),
            (std::vector<std::string>{"Error: GDS file \"missing.gds\" FAILED to be opened.",
                                      "  No such file or directory."}));
  const RunResult noFile = runTessel({"-rt"}, dir.path().string());
  // -rt without a file is an argument error with status 2, set apart from the status 1 of a failed
  // read.
  EXPECT_EQ(noFile.exitCode, 2);
  EXPECT_EQ(noFile.linesAfterBanner(), (std::vector<std::string>{"Input argument error."}));
}

}  // namespace
}  // namespace tessel::testing
