// -rc end to end: the verdict, the lines and the exit status of comparing two stream files, the
// JSON result, compressed and piped input, damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "stream/encode.h"
#include "support/support.h"

namespace tessel::testing {
namespace {

// What a test changes in the library every test starts from.
struct Edits {
  std::function<void(StreamBuilder&)> cell;  // replaces the elements of "CELL" when set
  std::function<void(StreamBuilder&)> top;   // replaces the elements of "TOP" when set
  bool cellFirst = true;                     // "CELL" stands before "TOP"
  std::string extraStructure;                // a structure with one boundary, after the others
  // When true, library() writes no "TOP" structure at all, so a file built this way lacks a
  // structure that the default library has.
  bool leaveOutTop = false;
  // Only the second real of the UNITS record is taken from here, so a test can change the meter
  // unit alone and leave the user unit as every other library has it.
  uint64_t meterUnit = 0x3944B82FA09B5A50ULL;  // 1e-9
};

// Writes one element of each kind the comparison reports, each on a layer of its own: a boundary
// on 1, a path on 2, a text on 3, a node on 4, a box on 5 and a boundary with a property on 6. The
// reordered and replaced cells in the tests below rebuild this same list, so a change here must be
// made there too, or those tests report a difference they did not mean.
void elementsOfCell(StreamBuilder& b) {
  b.boundary(1, {0, 0, 10, 0, 10, 10, 0, 10, 0, 0});
  b.none(rec::PATH).int2(rec::LAYER, {2}).int2(rec::DATATYPE, {0}).int2(rec::PATHTYPE, {0});
  b.int4(rec::WIDTH, {4}).int4(rec::XY, {0, 20, 30, 20}).none(rec::ENDEL);
  b.none(rec::TEXT).int2(rec::LAYER, {3}).int2(rec::TEXTTYPE, {0});
  b.int4(rec::XY, {5, 5}).text(rec::STRING, "A").none(rec::ENDEL);
  b.none(rec::NODE).int2(rec::LAYER, {4}).int2(rec::NODETYPE, {0});
  b.int4(rec::XY, {1, 1}).none(rec::ENDEL);
  b.none(rec::BOX).int2(rec::LAYER, {5}).int2(rec::BOXTYPE, {0});
  b.int4(rec::XY, {0, 0, 4, 0, 4, 4, 0, 4, 0, 0}).none(rec::ENDEL);
  b.none(rec::BOUNDARY).int2(rec::LAYER, {6}).int2(rec::DATATYPE, {0});
  // The property (attribute 1, value "net") belongs to this boundary, so changing only its value
  // still counts as a change to boundary 6/0.
  b.int4(rec::XY, {0, 0, 2, 0, 2, 2, 0, 0}).int2(rec::PROPATTR, {1});
  b.text(rec::PROPVALUE, "net").none(rec::ENDEL);
}

// STRANS is written with all bits clear, so the only transform that varies is the angle, which is
// encoded as an 8-byte real. The report prints it with scale 1 and, in JSON, reflection false.
void srefTo(StreamBuilder& b, const std::string& child, int32_t x, int32_t y, double angle) {
  b.none(rec::SREF).text(rec::SNAME, child).bits(rec::STRANS, 0);
  b.real8(rec::ANGLE, {encodeReal8(angle)}).int4(rec::XY, {x, y}).none(rec::ENDEL);
}

// An AREF's XY holds the origin, the end of the columns and the end of the rows, here at a pitch
// of 20. For 2 columns and 3 rows that gives (0, 0), (40, 0) and (0, 60).
void arefTo(StreamBuilder& b, const std::string& child, int32_t columns, int32_t rows) {
  b.none(rec::AREF).text(rec::SNAME, child).int2(rec::COLROW, {columns, rows});
  b.int4(rec::XY, {0, 0, 20 * columns, 0, 0, 20 * rows}).none(rec::ENDEL);
}

// TOP refers to CELL twice, once by an sref at (100, 0) and once by a 2 by 3 aref, so the default
// library has the two structures that "Same: 2 structures." counts.
void elementsOfTop(StreamBuilder& b) {
  srefTo(b, "CELL", 100, 0, 0);
  arefTo(b, "CELL", 2, 3);
}

// Builds the whole library from an Edits: header, BGNLIB, LIBNAME and UNITS, then CELL and TOP in
// the chosen order, then the optional extra structure and ENDLIB. A default Edits gives the
// library that every comparison here starts from.
Bytes library(const Edits& edits = {}) {
  StreamBuilder b;
  b.int2(rec::HEADER, {600});
  // BGNLIB carries two timestamps of six fields each, the modified and accessed times that the
  // header lines print.
  b.int2(rec::BGNLIB, {2024, 5, 17, 9, 30, 0, 2024, 5, 17, 9, 30, 0});
  b.text(rec::LIBNAME, "lib.db");
  b.real8(rec::UNITS, {0x3E4189374BC6A7F0ULL, edits.meterUnit});
  // Both lambdas capture the builder by reference, so either order of calls appends to the one
  // stream.
  auto cell = [&] {
    b.beginStructure("CELL");
    (edits.cell ? edits.cell : elementsOfCell)(b);
    b.endStructure();
  };
  auto top = [&] {
    // Leaving out TOP drops the structure with its BGNSTR and ENDSTR, not just its elements.
    if (edits.leaveOutTop) return;
    b.beginStructure("TOP");
    (edits.top ? edits.top : elementsOfTop)(b);
    b.endStructure();
  };
  // Swapping the order changes only where the structures stand in the file. The comparison matches
  // structures by name, as SameElementsInAnyOrderAreTheSame shows.
  if (edits.cellFirst) {
    cell();
    top();
  } else {
    top();
    cell();
  }
  // The extra structure is written only when it has a name. It always holds a single boundary on
  // layer 9.
  if (!edits.extraStructure.empty())
    b.beginStructure(edits.extraStructure).boundary(9, {0, 0, 1, 0, 1, 1, 0, 0}).endStructure();
  return b.endLibrary().bytes();
}

// The three lines that a whole, successful import of `name` prints.
std::vector<std::string> importLines(const std::string& name) {
  return {"Importing \"" + name + "\" into Tessel.", "Reached end of library.",
          "GDS file successfully imported."};
}

// What a comparison of two default libraries prints after both imports: each file's header, then
// the verdict on name, units and dates. Tests whose headers differ build these lines themselves.
const std::string kHeaderLines[] = {
    "First: library \"lib.db\", units 0.001 / 1e-09, modified 2024-05-17 09:30:00, accessed "
    "2024-05-17 09:30:00.",
    "Second: library \"lib.db\", units 0.001 / 1e-09, modified 2024-05-17 09:30:00, accessed "
    "2024-05-17 09:30:00.",
    "Library header: name the same, units the same, dates the same."};

// The lines both files' imports and the two header lines give, then `rest`.
std::vector<std::string> comparisonLines(const std::vector<std::string>& rest,
                                         const std::string& first = "a.gds",
                                         const std::string& second = "b.gds") {
  // The first file's import lines come before the second file's, since the files are read in
  // argument order.
  std::vector<std::string> lines = importLines(first);
  for (const std::string& line : importLines(second))
    lines.push_back(line);
  lines.insert(lines.end(), std::begin(kHeaderLines), std::end(kHeaderLines));
  lines.insert(lines.end(), rest.begin(), rest.end());
  return lines;
}

// Writes both libraries as a.gds and b.gds in `dir` and runs -rc from that directory, so the
// output names the files without a path. Any `extra` arguments follow the two file names.
RunResult compare(const Bytes& first, const Bytes& second, const TempDir& dir,
                  std::vector<std::string> extra = {}) {
  writeBytes(dir.file("a.gds"), first);
  writeBytes(dir.file("b.gds"), second);
  std::vector<std::string> arguments = {"-rc", "a.gds", "b.gds"};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return runTessel(arguments, dir.path().string());
}

TEST(Compare, SameElementsInAnyOrderAreTheSame) {
  Edits reordered;
  // Together with the reversed elements below, this reverses the order of the structures too, so
  // nothing but order differs from the default library.
  reordered.cellFirst = false;
  // The six elements of CELL in reverse order: the boundary with the property first, the layer 1
  // boundary last.
  reordered.cell = [](StreamBuilder& b) {
    // The same elements, last first.
    StreamBuilder one;
    elementsOfCell(one);
    b.none(rec::BOUNDARY).int2(rec::LAYER, {6}).int2(rec::DATATYPE, {0});
    b.int4(rec::XY, {0, 0, 2, 0, 2, 2, 0, 0}).int2(rec::PROPATTR, {1});
    b.text(rec::PROPVALUE, "net").none(rec::ENDEL);
    b.none(rec::BOX).int2(rec::LAYER, {5}).int2(rec::BOXTYPE, {0});
    b.int4(rec::XY, {0, 0, 4, 0, 4, 4, 0, 4, 0, 0}).none(rec::ENDEL);
    b.none(rec::NODE).int2(rec::LAYER, {4}).int2(rec::NODETYPE, {0});
    b.int4(rec::XY, {1, 1}).none(rec::ENDEL);
    b.none(rec::TEXT).int2(rec::LAYER, {3}).int2(rec::TEXTTYPE, {0});
    b.int4(rec::XY, {5, 5}).text(rec::STRING, "A").none(rec::ENDEL);
    b.none(rec::PATH).int2(rec::LAYER, {2}).int2(rec::DATATYPE, {0}).int2(rec::PATHTYPE, {0});
    b.int4(rec::WIDTH, {4}).int4(rec::XY, {0, 20, 30, 20}).none(rec::ENDEL);
    b.boundary(1, {0, 0, 10, 0, 10, 10, 0, 10, 0, 0});
  };
  // The aref now stands before the sref, so TOP differs from the default only in order.
  reordered.top = [](StreamBuilder& b) {
    arefTo(b, "CELL", 2, 3);
    srefTo(b, "CELL", 100, 0, 0);
  };
  struct Case {
    const char* name;
    Bytes second;
  };
  // "itself" compares two identical files. "reordered" checks that the order of elements and
  // structures is not a difference.
  const Case cases[] = {{"itself", library()}, {"reordered", library(reordered)}};
  for (const Case& c : cases) {
    TempDir dir;
    const RunResult run = compare(library(), c.second, dir);
    // Exit status 0 is the verdict "same".
    EXPECT_EQ(run.exitCode, 0) << c.name;
    // The whole output is checked: six import lines, three header lines and a single summary line.
    EXPECT_EQ(run.linesAfterBanner(), comparisonLines({"Same: 2 structures."})) << c.name;
  }
}

TEST(Compare, AFileAndItsRewriteAreTheSameAlsoCompressedAndPiped) {
  TempDir dir;
  writeBytes(dir.file("a.gds"), library());
  // A rewrite keeps the structures but does not keep the header dates, as the expected header line
  // further down shows.
  ASSERT_EQ(runTessel({"-rw", "a.gds", "-o", "r.gds"}, dir.path().string()).exitCode, 0);
  // The .gz output name gives a compressed rewrite, which -rc must read back like the plain one.
  ASSERT_EQ(runTessel({"-rw", "a.gds", "-o", "r.gds.gz"}, dir.path().string()).exitCode, 0);
  for (const std::string second : {"r.gds", "r.gds.gz"}) {
    const RunResult run = runTessel({"-rc", "a.gds", second}, dir.path().string());
    EXPECT_EQ(run.exitCode, 0) << second;
    const std::vector<std::string> lines = run.linesAfterBanner();
    ASSERT_FALSE(lines.empty());
    // Only the last two lines are checked, since the import lines name the second file differently
    // in each pass.
    EXPECT_EQ(lines.back(), "Same: 2 structures.") << second;
    // The header verdict stands just before the summary, and only its dates part differs after a
    // rewrite.
    EXPECT_EQ(lines[lines.size() - 2],
              "Library header: name the same, units the same, dates differ.");
  }
  // Standard input, as the first or as the second file.
  const RunResult first =
      runTessel({"-rc", "-", "r.gds"}, dir.path().string(), "", "", dir.file("a.gds"));
  // The file handed as the last argument of runTessel becomes standard input, which -rc reads as
  // the file named "-".
  EXPECT_EQ(first.exitCode, 0);
  // The import line names standard input "-".
  EXPECT_EQ(first.linesAfterBanner().front(), "Importing \"-\" into Tessel.");
  EXPECT_EQ(first.linesAfterBanner().back(), "Same: 2 structures.");
  const RunResult second =
      runTessel({"-rc", "r.gds", "-"}, dir.path().string(), "", "", dir.file("a.gds"));
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.linesAfterBanner().back(), "Same: 2 structures.");
}

TEST(Compare, StructuresAddedRemovedAndChanged) {
  Edits edits;
  // The second file lacks TOP, gains NEW and has an extra layer 7 boundary in CELL, giving one of
  // each outcome.
  edits.leaveOutTop = true;
  edits.extraStructure = "NEW";
  edits.cell = [](StreamBuilder& b) {
    elementsOfCell(b);
    b.boundary(7, {0, 0, 5, 0, 5, 5, 0, 0});
  };
  TempDir dir;
  const RunResult run = compare(library(), library(edits), dir);
  // Exit status 3 is the verdict "different".
  EXPECT_EQ(run.exitCode, 3);
  // Changed structures come first, each followed by one line per kind and layer, then the names
  // only in one file, then the totals. The box (0, 0) to (5, 5) encloses the points of the added
  // boundary.
  EXPECT_EQ(run.linesAfterBanner(),
            comparisonLines({"Changed: \"CELL\".",
                             "  boundary 7/0: 1 added, 0 removed, within (0, 0) to (5, 5).",
                             "Only in the first: \"TOP\".", "Only in the second: \"NEW\".",
                             "Different: 1 only in the first, 1 only in the second, 1 changed, 0 "
                             "the same."}));
}

TEST(Compare, ChangedElementOnALayerAndChangedReferenceTransform) {
  Edits moved;
  // The same six elements as elementsOfCell, except that the path ends at (30, 25) instead of (30,
  // 20).
  moved.cell = [](StreamBuilder& b) {
    StreamBuilder rest;
    b.boundary(1, {0, 0, 10, 0, 10, 10, 0, 10, 0, 0});
    b.none(rec::PATH).int2(rec::LAYER, {2}).int2(rec::DATATYPE, {0}).int2(rec::PATHTYPE, {0});
    // The removed path spans (0, 20) to (30, 20) and the added one (0, 20) to (30, 25). Their
    // union is the box (0, 20) to (30, 25) that the report gives.
    b.int4(rec::WIDTH, {4}).int4(rec::XY, {0, 20, 30, 25}).none(rec::ENDEL);
    b.none(rec::TEXT).int2(rec::LAYER, {3}).int2(rec::TEXTTYPE, {0});
    b.int4(rec::XY, {5, 5}).text(rec::STRING, "A").none(rec::ENDEL);
    b.none(rec::NODE).int2(rec::LAYER, {4}).int2(rec::NODETYPE, {0});
    b.int4(rec::XY, {1, 1}).none(rec::ENDEL);
    b.none(rec::BOX).int2(rec::LAYER, {5}).int2(rec::BOXTYPE, {0});
    b.int4(rec::XY, {0, 0, 4, 0, 4, 4, 0, 4, 0, 0}).none(rec::ENDEL);
    b.none(rec::BOUNDARY).int2(rec::LAYER, {6}).int2(rec::DATATYPE, {0});
    b.int4(rec::XY, {0, 0, 2, 0, 2, 2, 0, 0}).int2(rec::PROPATTR, {1});
    b.text(rec::PROPVALUE, "net").none(rec::ENDEL);
  };
  moved.top = [](StreamBuilder& b) {
    // Only the angle changes, 0 to 90, so the sref line lists the removed and the added reference
    // in full.
    srefTo(b, "CELL", 100, 0, 90);
    arefTo(b, "CELL", 2, 3);
  };
  TempDir dir;
  // With "-o result.json" the run also writes the result as JSON and, last of all, prints a
  // "Creating" line.
  const RunResult run = compare(library(), library(moved), dir, {"-o", "result.json"});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_EQ(
      run.linesAfterBanner(),
      comparisonLines(
          {"Changed: \"CELL\".", "  path 2/0: 1 added, 1 removed, within (0, 20) to (30, 25).",
           "Changed: \"TOP\".", "  sref: 1 added, 1 removed, within (100, 0) to (100, 0).",
           "    removed: \"CELL\" at (100, 0), angle 0, scale 1.",
           "    added: \"CELL\" at (100, 0), angle 90, scale 1.",
           "Different: 0 only in the first, 0 only in the second, 2 changed, 0 "
           "the same.",
           "Creating \"result.json\" done."}));
  // The JSON is compared byte for byte. Each box is written as [min x, min y, max x, max y], and
  // reference lists appear only for the sref difference.
  const Bytes json = readBytes(dir.file("result.json"));
  EXPECT_EQ(
      std::string(json.begin(), json.end()),
      "{\n"
      "  \"verdict\": \"different\",\n"
      "  \"first\": {\"file\": \"a.gds\", \"library\": \"lib.db\", \"user_unit\": 0.001, "
      "\"meter_unit\": 1e-09, \"modified\": \"2024-05-17 09:30:00\", \"accessed\": \"2024-05-17 "
      "09:30:00\"},\n"
      "  \"second\": {\"file\": \"b.gds\", \"library\": \"lib.db\", \"user_unit\": 0.001, "
      "\"meter_unit\": 1e-09, \"modified\": \"2024-05-17 09:30:00\", \"accessed\": \"2024-05-17 "
      "09:30:00\"},\n"
      "  \"header\": {\"units_differ\": false, \"name_differs\": false, \"dates_differ\": false},\n"
      "  \"same\": 0,\n"
      "  \"only_in_first\": [],\n"
      "  \"only_in_second\": [],\n"
      "  \"changed\": [\n"
      "    {\"name\": \"CELL\", \"differences\": [\n"
      "      {\"kind\": \"path\", \"layer\": 2, \"datatype\": 0, \"added\": 1, \"removed\": 1, "
      "\"detailed\": true, \"box\": [0, 20, 30, 25]}\n"
      "    ]},\n"
      "    {\"name\": \"TOP\", \"differences\": [\n"
      "      {\"kind\": \"sref\", \"added\": 1, \"removed\": 1, \"detailed\": true, \"box\": [100, "
      "0, 100, 0], \"added_references\": [{\"child\": \"CELL\", \"x\": 100, \"y\": 0, \"angle\": "
      "90, \"scale\": 1, \"reflection\": false}], \"removed_references\": [{\"child\": \"CELL\", "
      "\"x\": 100, \"y\": 0, \"angle\": 0, \"scale\": 1, \"reflection\": false}]}\n"
      "    ]}\n"
      "  ]\n"
      "}\n");
  // -o - gives standard output the JSON alone.
  const RunResult piped =
      runTessel({"-q", "-rc", "a.gds", "b.gds", "-o", "-"}, dir.path().string());
  // With -q and "-o -", standard output holds exactly the bytes of the JSON file, and the exit
  // status is still the verdict.
  EXPECT_EQ(piped.exitCode, 3);
  EXPECT_EQ(piped.output, std::string(json.begin(), json.end()));
}

// One element changed at a time, each kind and each sort of value: the structure and the kind
// are named, and the run says "different".
TEST(Compare, EveryKindOfElementChangeIsADifference) {
  // `cell` and `top` replace the elements of CELL and TOP, or keep the default when null.
  // `structure` must appear in a "Changed:" line, and `bucket` is the start of the line that
  // follows it.
  struct Case {
    const char* name;
    std::function<void(StreamBuilder&)> cell, top;
    const char* structure;
    const char* bucket;
  };
  // Builds CELL from the six default elements, with the element at index `replaced` written by
  // `instead`.
  auto cellWith = [](int replaced, std::function<void(StreamBuilder&)> instead) {
    // Captures by value, since the returned lambda is called after cellWith has returned.
    return [=](StreamBuilder& b) {
      // The elements of the cell, the one numbered `replaced` given by `instead`.
      const std::function<void(StreamBuilder&)> own[] = {
          [](StreamBuilder& s) {
            s.boundary(1, {0, 0, 10, 0, 10, 10, 0, 10, 0, 0});
          },
          [](StreamBuilder& s) {
            s.none(rec::PATH).int2(rec::LAYER, {2}).int2(rec::DATATYPE, {0});
            s.int2(rec::PATHTYPE, {0}).int4(rec::WIDTH, {4}).int4(rec::XY, {0, 20, 30, 20});
            s.none(rec::ENDEL);
          },
          [](StreamBuilder& s) {
            s.none(rec::TEXT).int2(rec::LAYER, {3}).int2(rec::TEXTTYPE, {0});
            s.int4(rec::XY, {5, 5}).text(rec::STRING, "A").none(rec::ENDEL);
          },
          [](StreamBuilder& s) {
            s.none(rec::NODE).int2(rec::LAYER, {4}).int2(rec::NODETYPE, {0});
            s.int4(rec::XY, {1, 1}).none(rec::ENDEL);
          },
          [](StreamBuilder& s) {
            s.none(rec::BOX).int2(rec::LAYER, {5}).int2(rec::BOXTYPE, {0});
            s.int4(rec::XY, {0, 0, 4, 0, 4, 4, 0, 4, 0, 0}).none(rec::ENDEL);
          },
          [](StreamBuilder& s) {
            s.none(rec::BOUNDARY).int2(rec::LAYER, {6}).int2(rec::DATATYPE, {0});
            s.int4(rec::XY, {0, 0, 2, 0, 2, 2, 0, 0}).int2(rec::PROPATTR, {1});
            s.text(rec::PROPVALUE, "net").none(rec::ENDEL);
          },
      };
      // Six is the number of entries in `own`; `replaced` must lie in 0 to 5 to replace anything.
      for (int i = 0; i < 6; ++i)
        (i == replaced ? instead : own[i])(b);
    };
  };
  // Where the change moves an element to another layer or type, the named bucket shows only the
  // removal ("0 added, 1 removed"). The added element is reported under its new key, such as node
  // 4/1 or box 8/0.
  const Case cases[] = {
      {"boundary point",
       cellWith(0,
                [](StreamBuilder& s) {
                  // The second point moves from x 10 to x 11.
                  s.boundary(1, {0, 0, 11, 0, 10, 10, 0, 10, 0, 0});
                }),
       nullptr, "CELL", "  boundary 1/0: 1 added, 1 removed"},
      {"path width",
       cellWith(1,
                [](StreamBuilder& s) {
                  s.none(rec::PATH).int2(rec::LAYER, {2}).int2(rec::DATATYPE, {0});
                  s.int2(rec::PATHTYPE, {0}).int4(rec::WIDTH, {6}).int4(rec::XY, {0, 20, 30, 20});
                  s.none(rec::ENDEL);
                }),
       nullptr, "CELL", "  path 2/0: 1 added, 1 removed"},
      {"text string",
       cellWith(2,
                [](StreamBuilder& s) {
                  s.none(rec::TEXT).int2(rec::LAYER, {3}).int2(rec::TEXTTYPE, {0});
                  s.int4(rec::XY, {5, 5}).text(rec::STRING, "B").none(rec::ENDEL);
                }),
       nullptr, "CELL", "  text 3/0: 1 added, 1 removed"},
      {"node type",
       cellWith(3,
                [](StreamBuilder& s) {
                  s.none(rec::NODE).int2(rec::LAYER, {4}).int2(rec::NODETYPE, {1});
                  s.int4(rec::XY, {1, 1}).none(rec::ENDEL);
                }),
       nullptr, "CELL", "  node 4/0: 0 added, 1 removed"},
      {"box layer",
       cellWith(4,
                [](StreamBuilder& s) {
                  s.none(rec::BOX).int2(rec::LAYER, {8}).int2(rec::BOXTYPE, {0});
                  s.int4(rec::XY, {0, 0, 4, 0, 4, 4, 0, 4, 0, 0}).none(rec::ENDEL);
                }),
       nullptr, "CELL", "  box 5/0: 0 added, 1 removed"},
      {"property value",
       cellWith(5,
                [](StreamBuilder& s) {
                  s.none(rec::BOUNDARY).int2(rec::LAYER, {6}).int2(rec::DATATYPE, {0});
                  s.int4(rec::XY, {0, 0, 2, 0, 2, 2, 0, 0}).int2(rec::PROPATTR, {1});
                  s.text(rec::PROPVALUE, "vdd").none(rec::ENDEL);
                }),
       nullptr, "CELL", "  boundary 6/0: 1 added, 1 removed"},
      {"aref columns", nullptr,
       [](StreamBuilder& b) {
         srefTo(b, "CELL", 100, 0, 0);
         arefTo(b, "CELL", 3, 3);
       },
       "TOP", "  aref: 1 added, 1 removed"},
      {"sref angle", nullptr,
       [](StreamBuilder& b) {
         srefTo(b, "CELL", 100, 0, 180);
         arefTo(b, "CELL", 2, 3);
       },
       "TOP", "  sref: 1 added, 1 removed"},
  };
  for (const Case& c : cases) {
    Edits edits;
    edits.cell = c.cell;
    edits.top = c.top;
    TempDir dir;
    const RunResult run = compare(library(), library(edits), dir);
    EXPECT_EQ(run.exitCode, 3) << c.name;
    const std::vector<std::string> lines = run.linesAfterBanner();
    const auto named =
        std::find(lines.begin(), lines.end(), std::string("Changed: \"") + c.structure + "\".");
    ASSERT_NE(named, lines.end()) << c.name << "\n" << run.output;
    ASSERT_NE(named + 1, lines.end()) << c.name;
    // rfind with position 0 is true only when the line begins with `bucket`, so the "within" part
    // that follows it is not checked.
    EXPECT_EQ((named + 1)->rfind(c.bucket, 0), 0u) << c.name << ": " << *(named + 1);
    // Exactly one structure changed and the other matched, so the totals are the same in every
    // case.
    EXPECT_EQ(lines.back(),
              "Different: 0 only in the first, 0 only in the second, 1 changed, 1 the same.")
        << c.name;
  }
}

TEST(Compare, UnitsThatDifferAreSaidFirst) {
  Edits finer;
  // Only the meter unit differs, so both the user unit and every structure still match.
  finer.meterUnit = encodeReal8Normalized(5e-10);
  TempDir dir;
  const RunResult run = compare(library(), library(finer), dir);
  // Differing units make the verdict "different" even though both structures are the same.
  EXPECT_EQ(run.exitCode, 3);
  std::vector<std::string> expected = importLines("a.gds");
  for (const std::string& line : importLines("b.gds"))
    expected.push_back(line);
  // The units line comes before the two header lines, and the summary names the units before the
  // structure counts.
  for (const char* line :
       {"Units differ: 0.001 / 1e-09 in the first, 0.001 / 5e-10 in the second (user unit / "
        "meters per database unit).",
        "First: library \"lib.db\", units 0.001 / 1e-09, modified 2024-05-17 09:30:00, accessed "
        "2024-05-17 09:30:00.",
        "Second: library \"lib.db\", units 0.001 / 5e-10, modified 2024-05-17 09:30:00, accessed "
        "2024-05-17 09:30:00.",
        "Library header: name the same, units differ, dates the same.",
        "Different: the units differ; 0 only in the first, 0 only in the second, 0 changed, 2 "
        "the same."})
    expected.push_back(line);
  EXPECT_EQ(run.linesAfterBanner(), expected);
}

// The lines -r prints while importing `bytes` as `name`, without the roots it lists after them.
std::vector<std::string> importLinesOfRead(const Bytes& bytes, const std::string& name) {
  // Runs -r on its own in a separate directory, to get the lines that a plain read prints for the
  // same bytes.
  TempDir dir;
  writeBytes(dir.file(name), bytes);
  const RunResult read = runTessel({"-r", name}, dir.path().string());
  // Exit status 1 is a read that stopped early.
  EXPECT_EQ(read.exitCode, 1);
  std::vector<std::string> lines = read.linesAfterBanner();
  // The roots that -r lists come after this line and are not part of what -rc prints.
  const auto last = std::find(lines.begin(), lines.end(), "GDS file partly imported.");
  EXPECT_NE(last, lines.end()) << read.output;
  // Erasing from one past the match keeps "GDS file partly imported." itself.
  if (last != lines.end()) lines.erase(last + 1, lines.end());
  return lines;
}

TEST(Compare, DamagedInputGivesTheLinesOfAReadAndNoVerdict) {
  Bytes damaged = library();
  // Cutting the last 30 bytes leaves the file without its ENDLIB.
  damaged.resize(damaged.size() - 30);  // cut inside the last structure
  // The damaged file is tried both as the first and as the second argument.
  for (const bool damagedFirst : {false, true}) {
    TempDir dir;
    const RunResult run =
        compare(damagedFirst ? damaged : library(), damagedFirst ? library() : damaged, dir);
    // A file not read whole gives exit status 1 and no verdict, header lines or summary.
    EXPECT_EQ(run.exitCode, 1);
    // The damaged file's lines must match what -r prints for it, and the whole file's lines are
    // those of a normal import.
    std::vector<std::string> expected =
        damagedFirst ? importLinesOfRead(damaged, "a.gds") : importLines("a.gds");
    for (const std::string& line :
         damagedFirst ? importLines("b.gds") : importLinesOfRead(damaged, "b.gds"))
      expected.push_back(line);
    expected.push_back(std::string("Not compared: \"") + (damagedFirst ? "a.gds" : "b.gds") +
                       "\" was not read whole.");
    EXPECT_EQ(run.linesAfterBanner(), expected) << run.output;
  }
  // Quiet, the second file's lines keep their kinds though they were held back: its progress
  // lines are left out, its errors go to standard error after the first file's.
  {
    TempDir dir;
    writeBytes(dir.file("a.gds"), library());
    writeBytes(dir.file("b.gds"), damaged);
    // A shell command sends standard output and standard error to separate files, so the test can
    // see which stream each line reaches.
    const std::string command = "cd " + shellQuote(dir.path().string()) + " && " +
                                shellQuote(TESSEL_BINARY) +
                                " -q -rc a.gds b.gds > out.txt 2> errors.txt";
    EXPECT_NE(std::system(command.c_str()), 0);
    const Bytes out = readBytes(dir.file("out.txt"));
    // Under -q nothing goes to standard output.
    EXPECT_TRUE(out.empty()) << std::string(out.begin(), out.end());
    const Bytes errors = readBytes(dir.file("errors.txt"));
    const std::string text(errors.begin(), errors.end());
    // Progress lines such as "Importing" are left out entirely, not moved to standard error.
    EXPECT_EQ(text.find("Importing"), std::string::npos) << text;
    // The line refusing the comparison is the last thing written to standard error.
    EXPECT_EQ(text.substr(text.size() - std::string("was not read whole.\n").size()),
              "was not read whole.\n");
    EXPECT_NE(text.find("GDS file partly imported."), std::string::npos) << text;
  }
  TempDir dir;
  writeBytes(dir.file("a.gds"), library());
  // A file that does not exist is refused with the same line as a damaged one.
  const RunResult missing = runTessel({"-rc", "a.gds", "none.gds"}, dir.path().string());
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.linesAfterBanner().back(), "Not compared: \"none.gds\" was not read whole.");
}

// Each refusal exits with status 2 and prints only its own line: a single file, an output that is
// a .gds, standard input named twice, and an output not ending in ".json".
TEST(Compare, CommandLineRefusals) {
  TempDir dir;
  writeBytes(dir.file("a.gds"), library());
  struct Case {
    std::vector<std::string> arguments;
    std::string line;
  };
  const Case cases[] = {
      {{"-rc", "a.gds"}, "Input argument error."},
      {{"-rc", "a.gds", "-o", "b.gds"}, "Input argument error."},
      {{"-rc", "-", "-"}, "Error: Standard input can be read once only; compare it with a file."},
      {{"-rc", "a.gds", "a.gds", "-o", "out.txt"},
       "Error: -rc writes its result as JSON: \"out.txt\" does not end in \".json\"."},
  };
  for (const Case& c : cases) {
    const RunResult run = runTessel(c.arguments, dir.path().string());
    EXPECT_EQ(run.exitCode, 2) << c.line;
    EXPECT_EQ(run.linesAfterBanner(), std::vector<std::string>{c.line});
  }
}

}  // namespace
}  // namespace tessel::testing
