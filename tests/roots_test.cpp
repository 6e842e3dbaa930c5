// The root structures: the positions and the printed line, `tessel -r` end to end, and the real
// files of the corpus.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "hierarchy/roots.h"
#include "hierarchy/structure_summary.h"
#include "support/model_views.h"
#include "support/support.h"

namespace tessel::testing {
namespace {

// A structure with SREFs to `srefs` and AREFs to `arefs`.
GdsStructure cell(const std::string& name, const std::vector<std::string>& srefs = {},
                  const std::vector<std::string>& arefs = {}) {
  GdsStructure structure;
  structure.name = name;
  // Each SREF is built from the target name and two zeros; an AREF gets only its name, so its
  // other fields keep their defaults, which is enough because root finding is checked here by
  // names alone.
  for (const auto& target : srefs)
    structure.srefs.emplace_back(target, 0, 0);
  for (const auto& target : arefs) {
    structure.arefs.emplace_back();
    structure.arefs.back().name = target;
  }
  return structure;
}

// Each case gives the structures in library order, the exact line printed after the header, and
// the indices of the roots in that order. The line is the prefix followed by two spaces and the
// name for each root, so "unconnected" gives "  X  Y" and {0, 1}, and a nameless root still adds
// its two spaces.
TEST(RootStructures, PositionsAndLine) {
  struct Case {
    const char* what;
    std::vector<GdsStructure> structures;
    std::string line;
    std::vector<uint32_t> roots;
  };
  // A self-reference or a cycle keeps a structure from being a root. Names match byte for byte, so
  // "a " is not "a" and "A " is not "A". References to absent or empty names leave the other
  // structures as roots.
  const std::vector<Case> cases = {
      {"one top",
       {cell("TOP", {"A", "B"}), cell("A"), cell("B")},
       "Root GDS structures:   TOP",
       {0}},
      {"empty library", {}, "Root GDS structures: ", {}},
      {"unconnected", {cell("X"), cell("Y")}, "Root GDS structures:   X  Y", {0, 1}},
      {"top last",
       {cell("A"), cell("B", {"A"}), cell("TOP", {"B", "A", "B"})},
       "Root GDS structures:   TOP",
       {2}},
      {"self reference",
       {cell("SELF", {"SELF"}), cell("OTHER")},
       "Root GDS structures:   OTHER",
       {1}},
      {"an AREF references like an SREF",
       {cell("TOP", {}, {"A"}), cell("A")},
       "Root GDS structures:   TOP",
       {0}},
      {"a structure that places itself through an AREF",
       {cell("SELF", {}, {"SELF"}), cell("OTHER", {}, {"GHOST"})},
       "Root GDS structures:   OTHER",
       {1}},
      {"cycle", {cell("A", {"B"}), cell("B", {"A"})}, "Root GDS structures: ", {}},
      {"names are compared exactly",
       {cell("A"), cell("a ", {"a", "A "}), cell("Top", {"a "})},
       "Root GDS structures:   A  Top",
       {0, 2}},
      {"missing and nameless references change nothing",
       {cell("T", {"GHOST", ""}), cell("U")},
       "Root GDS structures:   T  U",
       {0, 1}},
      {"a nameless structure", {cell("", {"A"}), cell("A")}, "Root GDS structures:   ", {0}},
  };
  // A fresh library per case keeps one case's structures from naming another's.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GdsLibrary library;
    library.appendStructures(c.structures);
    std::vector<uint32_t> roots;
    // The lambda keeps the returned indices while captureOutput collects everything printed during
    // the call.
    const std::string output = captureOutput([&] { roots = findRootStructures(library); });
    EXPECT_EQ(output, "Finding the root structures.\n" + c.line + "\n");
    EXPECT_EQ(roots, c.roots);
  }
}

// Ten TOPs each hold 8000 SREFs. Because 7 and 500 share no factor, (k * 7 + t) % 500 takes every
// value from 0 to 499 within the first 500 values of k, so every LEAF0 to LEAF499 is referenced.
TEST(RootStructures, ManyReferences) {
  // Enough references to be scanned on every core.
  GdsLibrary library;
  std::string line = "Root GDS structures: ";
  std::vector<uint32_t> roots;
  // The TOPs are added before the leaves, so their indices are 0 to 9, the expected roots.
  for (int t = 0; t < 10; ++t) {
    std::vector<std::string> targets;
    for (int k = 0; k < 8000; ++k)
      targets.push_back("LEAF" + std::to_string((k * 7 + t) % 500));
    library.addStructure(cell("TOP" + std::to_string(t), targets, {"LEAF500"}));
    line += "  TOP" + std::to_string(t);
    roots.push_back(static_cast<uint32_t>(t));
  }
  // The bound is inclusive, giving 501 leaves at indices 10 to 510.
  for (int leaf = 0; leaf <= 500; ++leaf)
    library.addStructure(cell("LEAF" + std::to_string(leaf)));
  // LEAF500 is named by AREFs only: not a root either.
  std::vector<uint32_t> found;
  const std::string output = captureOutput([&] { found = findRootStructures(library); });
  EXPECT_EQ(output, "Finding the root structures.\n" + line + "\n");
  EXPECT_EQ(found, roots);
}

// TOP places A and B, B places A after TOP names it, and nothing places LONE, so the roots in file
// order are TOP and LONE.
Bytes hierarchyFile() {
  return StreamBuilder()
      .libraryHeader()
      .beginStructure("A")
      .boundary(1, {0, 0, 10, 0, 10, 10, 0, 0})
      .endStructure()
      .beginStructure("TOP")
      .sref("A", 0, 0)
      .sref("B", 100, 0)
      .endStructure()
      .beginStructure("B")
      .sref("A", 5, 5)
      .endStructure()
      .beginStructure("LONE")
      .endStructure()
      .endLibrary()
      .bytes();
}

TEST(ReadCommand, ListsTheRoots) {
  TempDir dir;
  writeBytes(dir.file("in.gds"), hierarchyFile());
  const RunResult run = runTessel({"-r", "in.gds"}, dir.path().string());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(
      run.linesAfterBanner(),
      (std::vector<std::string>{"Importing \"in.gds\" into Tessel.", "Reached end of library.",
                                "GDS file successfully imported.", "Finding the root structures.",
                                "Root GDS structures:   TOP  LONE"}));
}

TEST(ReadCommand, WarningsKeepTheStatusDamageAndMissingFilesDoNot) {
  TempDir dir;
  // A missing structure is a warning; the exit status stays 0.
  writeBytes(dir.file("ghost.gds"), StreamBuilder()
                                        .libraryHeader()
                                        .beginStructure("TOP")
                                        .sref("GHOST", 0, 0)
                                        .endStructure()
                                        .endLibrary()
                                        .bytes());
  // A reference to a structure absent from the file warns after the end of library is reached but
  // still leaves exit status 0.
  RunResult run = runTessel({"-r", "ghost.gds"}, dir.path().string());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(
      run.linesAfterBanner(),
      (std::vector<std::string>{"Importing \"ghost.gds\" into Tessel.", "Reached end of library.",
                                "Warning: Reference to missing structure \"GHOST\".",
                                "GDS file successfully imported.", "Finding the root structures.",
                                "Root GDS structures:   TOP"}));

  // A file that ends early still lists the roots of what was read.
  Bytes cut = hierarchyFile();
  // Each of those two records has no data and takes 4 bytes, so the file now stops just after
  // LONE's name.
  cut.resize(cut.size() - 8);  // without the ENDSTR of LONE and ENDLIB
  writeBytes(dir.file("cut.gds"), cut);
  run = runTessel({"-r", "cut.gds"}, dir.path().string());
  // The damaged read exits with 1 but still reports the structures read before the cut.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.linesAfterBanner(),
            (std::vector<std::string>{
                "Importing \"cut.gds\" into Tessel.", "Error: Unexpected end of file.",
                "  at byte 350, record 33, in structure \"LONE\".", "GDS file partly imported.",
                "Finding the root structures.", "Root GDS structures:   TOP  LONE"}));

  // An unopenable file also exits with 1, and root finding still runs on the empty library,
  // printing the bare prefix.
  run = runTessel({"-r", "missing.gds"}, dir.path().string());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.linesAfterBanner(),
            (std::vector<std::string>{"Error: GDS file \"missing.gds\" FAILED to be opened.",
                                      "  No such file or directory.",
                                      "Finding the root structures.", "Root GDS structures: "}));
}

TEST(ReadCommand, EveryCorpusFileImports) {
  const auto files = corpusFiles();
  TESSEL_SKIP_WITHOUT_CORPUS(files);
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const RunResult run = runTessel({"-r", file.string()});
    EXPECT_EQ(run.exitCode, 0);
    const auto lines = run.linesAfterBanner();
    // At least five lines are needed so that the front, the second line and the last two are four
    // different lines.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.front(), "Importing \"" + file.string() + "\" into Tessel.");
    EXPECT_EQ(lines[1], "Reached end of library.");
    EXPECT_EQ(lines[lines.size() - 2], "Finding the root structures.");
    // rfind from position 0 returns 0 only when the line starts with the prefix.
    EXPECT_EQ(lines.back().rfind("Root GDS structures: ", 0), 0u) << lines.back();
    for (const auto& line : lines)
      EXPECT_NE(line.rfind("Error", 0), 0u) << line;
  }
}

// Summaries are kept in blocks of growing, then fixed size: each index finds its own summary
// across every kind of block, and a summary never moves as the list grows.
TEST(SummaryList, IndicesAcrossBlocksAndStableAddresses) {
  SummaryList list;
  std::vector<const StructureSummary*> addresses;
  // The count fills more than three fixed-size blocks, so indices reach the growing blocks, the
  // full fixed blocks and a partly filled last one.
  const size_t count = 3 * SummaryList::kBlockSize + 5000;
  for (size_t i = 0; i < count; ++i) {
    list.add().name = static_cast<uint32_t>(i);
    // Each address is taken right after its add and compared only once all adds are done, so any
    // move during growth would show.
    addresses.push_back(&list[i]);
  }
  ASSERT_EQ(list.size(), count);
  size_t i = 0;
  // Iteration must visit the summaries in index order, each at its recorded address.
  for (const StructureSummary& summary : list) {
    ASSERT_EQ(summary.name, i) << i;
    ASSERT_EQ(&summary, addresses[i]) << i;
    ++i;
  }
  // This checks that the iteration stopped after exactly count summaries, with none skipped or
  // added.
  EXPECT_EQ(i, count);
}

}  // namespace
}  // namespace tessel::testing
