// -rw cutting structures out with what they place, keeping or dropping layers, and putting
// several files together: end to end against the built binary.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "stream/record.h"
#include "support/support.h"

namespace tessel::testing {
namespace {

// A written library read back: its structures in order, each as its records after BGNSTR (the
// run's time is in BGNSTR), and the records before the first structure but BGNLIB.
struct Library {
  // Structure names in the order their name records appear. A name defined twice is listed twice.
  std::vector<std::string> names;
  // Each structure's records after its name record, up to and including the type 0x07 record that
  // closes it. A name met twice appends to the same entry, because operator[] finds the existing
  // one.
  std::map<std::string, Bytes> records;
  // Records outside every structure, except those of types 0x01 and 0x04, which are dropped
  // wherever they stand. This lets two libraries written at different times compare equal.
  Bytes header;
};

// Walks the records by their big-endian two-byte length. It stops silently at a length below 4 or
// one running past the end, so a truncated tail is simply left out.
Library readLibrary(const Bytes& bytes) {
  Library library;
  std::string current;
  bool inStructure = false;
  for (size_t at = 0; at + 4 <= bytes.size();) {
    // For example, the bytes 0x00 0x0C give a record of 12 bytes, its 4-byte header included.
    const size_t length = (size_t{bytes[at]} << 8) | bytes[at + 1];
    // A length below 4 must stop the walk: a length of 0 would never advance `at`, and the walk
    // would never end.
    if (length < 4 || at + length > bytes.size()) break;
    const uint8_t type = bytes[at + 2];
    // The copy keeps the record's own 4-byte header, so stored records compare byte for byte with
    // those of another file.
    const Bytes record(bytes.begin() + static_cast<long>(at),
                       bytes.begin() + static_cast<long>(at + length));
    // The opening record itself is not kept, since the struct comment places the run's time in it.
    if (type == 0x05) {
      inStructure = true;
    } else if (type == 0x06 && inStructure) {
      // The name is the payload after the 4 header bytes. Trailing NUL padding is stripped, so
      // "MID\0" is read as "MID".
      current.assign(record.begin() + 4, record.end());
      while (!current.empty() && current.back() == '\0')
        current.pop_back();
      library.names.push_back(current);
    } else if (inStructure) {
      // The closing record is appended before `inStructure` is cleared, so it stays part of the
      // structure's records.
      Bytes& kept = library.records[current];
      kept.insert(kept.end(), record.begin(), record.end());
      if (type == 0x07) inStructure = false;
    } else if (type != 0x01 && type != 0x04) {
      library.header.insert(library.header.end(), record.begin(), record.end());
    }
    at += length;
  }
  return library;
}

// Writes the opening record with no payload, then LAYER, then the type record. The `shapes` reader
// in the layer test depends on exactly this order.
StreamBuilder& layered(StreamBuilder& builder, RecordCode opening, RecordCode typeCode,
                       uint32_t layer, int32_t type) {
  builder.none(opening).int2(rec::LAYER, {static_cast<int32_t>(layer)}).int2(typeCode, {type});
  return builder;
}

// A boundary, path, text, node or box on a layer with its type.
StreamBuilder& shape(StreamBuilder& builder, RecordCode opening, uint32_t layer, int32_t type) {
  // Any opening other than the four named ones, BOX included, falls to the box case.
  switch (opening) {
    case rec::BOUNDARY:
      // Four points whose last repeats the first, so the boundary is closed.
      layered(builder, rec::BOUNDARY, rec::DATATYPE, layer, type)
          .int4(rec::XY, {0, 0, 10, 0, 10, 10, 0, 0});
      break;
    case rec::PATH:
      layered(builder, rec::PATH, rec::DATATYPE, layer, type).int4(rec::XY, {0, 0, 50, 0});
      break;
    case rec::TEXT:
      layered(builder, rec::TEXT, rec::TEXTTYPE, layer, type)
          .int4(rec::XY, {5, 5})
          .text(rec::STRING, "label");
      break;
    case rec::NODE:
      layered(builder, rec::NODE, rec::NODETYPE, layer, type).int4(rec::XY, {1, 1});
      break;
    default:
      // Five points, closed the same way, as a box is written.
      layered(builder, rec::BOX, rec::BOXTYPE, layer, type)
          .int4(rec::XY, {0, 0, 4, 0, 4, 4, 0, 4, 0, 0});
      break;
  }
  // Every shape ends with ENDEL, whichever case wrote it.
  return builder.none(rec::ENDEL);
}

// Places `name` as a 3-by-2 array with reference points (0,0), (300,0) and (0,200). ARRAYED is
// placed only through this record, so a cut of TOP must follow AREFs as well as SREFs.
StreamBuilder& aref(StreamBuilder& builder, const std::string& name) {
  return builder.none(rec::AREF)
      .text(rec::SNAME, name)
      .int2(rec::COLROW, {3, 2})
      .int4(rec::XY, {0, 0, 300, 0, 0, 200})
      .none(rec::ENDEL);
}

// LEAF and ARRAYED (placed by an AREF alone) under MID, which also places GHOST, defined
// nowhere; TOP over MID; ODD beside them; CYA and CYB place each other.
Bytes hierarchyFile() {
  StreamBuilder b;
  b.libraryHeader();
  b.beginStructure("LEAF");
  shape(b, rec::BOUNDARY, 1, 0);
  shape(b, rec::PATH, 2, 0);
  b.endStructure();
  b.beginStructure("ARRAYED");
  shape(b, rec::TEXT, 5, 1);
  shape(b, rec::BOX, 5, 0);
  b.endStructure();
  // GHOST is placed but no structure defines it; a cut through MID must pass over it without
  // failing.
  b.beginStructure("MID").sref("LEAF", 0, 0).sref("GHOST", 9, 9);
  aref(b, "ARRAYED");
  shape(b, rec::NODE, 6, 2);
  b.endStructure();
  b.beginStructure("TOP").sref("MID", 100, 0);
  shape(b, rec::BOUNDARY, 3, 0);
  b.endStructure();
  // ODD also places LEAF, so a cut of ODD and MID must still write LEAF only once.
  b.beginStructure("ODD").sref("LEAF", 5, 5);
  shape(b, rec::BOUNDARY, 4, 4);
  b.endStructure();
  // CYA and CYB place each other; a cut starting at either must end and write both.
  b.beginStructure("CYA").sref("CYB", 0, 0);
  shape(b, rec::BOUNDARY, 1, 0);
  b.endStructure();
  b.beginStructure("CYB").sref("CYA", 1, 1);
  shape(b, rec::BOUNDARY, 1, 1);
  b.endStructure();
  return b.endLibrary().bytes();
}

// The exit status of `command`, run by the shell in `folder`.
int shell(const std::string& folder, const std::string& command) {
  // An outer `sh -c` runs the quoted script. It changes into `folder`, then runs `command` as a
  // group with its standard error discarded.
  const int status = std::system(
      ("sh -c " + shellQuote("cd " + shellQuote(folder) + " && { " + command + "; } 2>/dev/null"))
          .c_str());
  // A run ended by a signal gives -1, so every test expecting 0 fails on it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets a fresh TempDir holding in.gds. The binary runs with that directory as its
// working directory, so the relative file names in the arguments resolve there.
class CutAndMerge : public ::testing::Test {
 protected:
  void SetUp() override { writeBytes(dir.file("in.gds"), hierarchyFile()); }
  RunResult run(const std::vector<std::string>& arguments) {
    return runTessel(arguments, dir.path().string());
  }
  Library written(const std::string& name) { return readLibrary(readBytes(dir.file(name))); }

  TempDir dir;
};

TEST_F(CutAndMerge, ExtractWritesTheStructuresPlacedAndTheirElementsAsPlainRewriteDoes) {
  // A plain rewrite of the whole file is the reference: every structure of a cut must equal its
  // bytes there.
  ASSERT_EQ(run({"-rw", "in.gds", "-o", "all.gds"}).exitCode, 0);
  const Library all = written("all.gds");
  struct Case {
    std::vector<std::string> names;
    std::vector<std::string> written;
  };
  // Output follows the input file's order, not the order of -s. For example, "ODD MID" gives LEAF,
  // ARRAYED, MID, ODD, and a name given twice is written once.
  const Case cases[] = {
      {{"TOP"}, {"LEAF", "ARRAYED", "MID", "TOP"}},  // through an AREF, past a missing child
      {{"CYB"}, {"CYA", "CYB"}},                     // a cycle
      {{"ODD", "MID"}, {"LEAF", "ARRAYED", "MID", "ODD"}},
      {{"LEAF", "LEAF"}, {"LEAF"}},
  };
  for (const Case& given : cases) {
    // The trace shows only the first name, which is enough to tell the four cases apart.
    SCOPED_TRACE(given.names.front());
    std::vector<std::string> arguments = {"-rw", "in.gds", "-o", "cut.gds"};
    for (const std::string& name : given.names)
      arguments.insert(arguments.end(), {"-s", name});
    const RunResult result = run(arguments);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.linesAfterBanner().back(), "Creating \"cut.gds\" done.");
    const Library cut = written("cut.gds");
    EXPECT_EQ(cut.names, given.written);
    // The headers can be equal only because readLibrary drops the records that carry times.
    EXPECT_EQ(cut.header, all.header);
    for (const std::string& name : given.written)
      EXPECT_EQ(cut.records.at(name), all.records.at(name)) << name;
  }
}

// Runs the same cut with input from standard input, with compressed input and output, and with
// output to standard output. Each result is compared with the ordinary file cut; headers are not
// compared.
TEST_F(CutAndMerge, ExtractReadsStandardInputAndCompressedFilesAndWritesToStandardOutput) {
  ASSERT_EQ(run({"-q", "-rw", "in.gds", "-s", "MID", "-o", "file.gds"}).exitCode, 0);
  const Bytes expected = readBytes(dir.file("file.gds"));
  const std::string tessel = shellQuote(TESSEL_BINARY);
  const std::string folder = dir.path().string();
  ASSERT_EQ(shell(folder, "gzip -c in.gds > in.gds.gz"), 0);
  for (const std::string& command :
       {tessel + " -q -rw - -s MID -o piped.gds < in.gds",
        tessel + " -q -rw in.gds.gz -s MID -o zipped.gds.gz && gzip -dc zipped.gds.gz > piped.gds",
        tessel + " -q -rw in.gds -s MID -o - > piped.gds"}) {
    SCOPED_TRACE(command);
    ASSERT_EQ(shell(folder, command), 0);
    // Each command overwrites piped.gds, so every pass reads only its own result.
    const Library piped = readLibrary(readBytes(dir.file("piped.gds")));
    const Library file = readLibrary(expected);
    EXPECT_EQ(piped.names, file.names);
    EXPECT_EQ(piped.records, file.records);
  }
}

TEST_F(CutAndMerge, AMissingStructureIsRefusedAndNothingIsWritten) {
  // The output is filled beforehand so the test can show that a refused run leaves it untouched.
  writeBytes(dir.file("out.gds"), {1, 2, 3});
  // The lowercase "cyb" misses CYB. One missing name refuses the whole run even though TOP exists,
  // and the error offers the near name.
  const RunResult result = run({"-rw", "in.gds", "-s", "TOP", "-s", "cyb", "-o", "out.gds"});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.linesAfterBanner().back(),
            "Error: No structure \"cyb\" in the file. Near names: \"CYB\".");
  EXPECT_EQ(readBytes(dir.file("out.gds")), (Bytes{1, 2, 3}));
  // GHOST is placed by MID but defined nowhere, so it counts as missing; no near names follow, as
  // none is close.
  EXPECT_EQ(run({"-rw", "in.gds", "-s", "GHOST", "-o", "out.gds"}).linesAfterBanner().back(),
            "Error: No structure \"GHOST\" in the file.");
}

TEST_F(CutAndMerge, LayersAreKeptOrDroppedByTheirOwnTypesAndReferencesStay) {
  ASSERT_EQ(run({"-rw", "in.gds", "-o", "all.gds"}).exitCode, 0);
  const Library all = written("all.gds");
  struct Case {
    std::string option, layers;
    std::map<std::string, std::vector<std::string>> left;  // the layers/types left, by structure
  };
  // LEAF: boundary 1/0, path 2/0; ARRAYED: text 5/1, box 5/0; MID: node 6/2; TOP: 3/0;
  // ODD: 4/4; CYA: 1/0; CYB: 1/1.
  const Case cases[] = {
      {"-keep", "1/0,5/1", {{"LEAF", {"1/0"}}, {"ARRAYED", {"5/1"}}, {"CYA", {"1/0"}}}},
      {"-keep",
       "1/*,6/2",
       {{"LEAF", {"1/0"}}, {"MID", {"6/2"}}, {"CYA", {"1/0"}}, {"CYB", {"1/1"}}}},
      {"-drop", "1/*,5/0,6/2,3/0,4/4", {{"LEAF", {"2/0"}}, {"ARRAYED", {"5/1"}}}},
  };
  // Reads the low byte of each LAYER value at offset 5, and the low byte of the next record's
  // value at length + 5. For example, a LAYER record 00 06 0D 02 00 05 gives layer 5. Only one
  // byte is read, so every layer and type in the fixture stays below 256.
  const auto shapes = [](const Bytes& records) {
    std::vector<std::string> found;
    for (size_t at = 0; at + 4 <= records.size();) {
      const size_t length = (size_t{records[at]} << 8) | records[at + 1];
      if (records[at + 2] == 0x0D)  // LAYER, then its type record
        found.push_back(std::to_string(records[at + 5]) + "/" +
                        std::to_string(records[at + length + 5]));
      at += length;
    }
    return found;
  };
  for (const Case& given : cases) {
    SCOPED_TRACE(given.option + " " + given.layers);
    ASSERT_EQ(run({"-rw", "in.gds", given.option, given.layers, "-o", "f.gds"}).exitCode, 0);
    const Library filtered = written("f.gds");
    // Every structure is written, an emptied one too, with its references.
    EXPECT_EQ(filtered.names, all.names);
    for (const std::string& name : filtered.names) {
      // A structure missing from `left` is expected to keep no shape at all.
      const auto left = given.left.find(name);
      EXPECT_EQ(shapes(filtered.records.at(name)),
                left == given.left.end() ? std::vector<std::string>() : left->second)
          << name;
      const Bytes& records = filtered.records.at(name);
      const Bytes& before = all.records.at(name);
      // Counts the records of type 0x12 by their type byte. The SNAME written by `aref` counts as
      // one, so a filter must leave both SREFs and AREFs.
      const auto references = [](const Bytes& bytes) {
        size_t count = 0;
        for (size_t at = 0; at + 4 <= bytes.size(); at += (size_t{bytes[at]} << 8) | bytes[at + 1])
          count += bytes[at + 2] == 0x12;  // SNAME
        return count;
      };
      EXPECT_EQ(references(records), references(before)) << name;
    }
  }
  // A filter and a cut together: CYA and CYB left with nothing but their references.
  ASSERT_EQ(run({"-rw", "in.gds", "-s", "CYA", "-drop", "1/*", "-o", "f.gds"}).exitCode, 0);
  const Library emptied = written("f.gds");
  EXPECT_EQ(emptied.names, (std::vector<std::string>{"CYA", "CYB"}));
  EXPECT_EQ(shapes(emptied.records.at("CYA")), std::vector<std::string>());
}

TEST_F(CutAndMerge, AMalformedLayerListIsRefusedWithItsLine) {
  writeBytes(dir.file("out.gds"), {1, 2, 3});
  // Covers an empty list, a missing part, a trailing or leading comma, a non-number, a layer of
  // 70000, a third part, a negative type and a double wildcard. Each is refused with exit 2, and
  // the message quotes the list back.
  for (const std::string list :
       {"", "1", "1/", "/0", "1/0,", ",1/0", "a/0", "1/0x", "70000/0", "1/0/2", "1/-1", "1/**"}) {
    SCOPED_TRACE(list);
    const RunResult result = run({"-rw", "in.gds", "-keep", list, "-o", "out.gds"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.linesAfterBanner(),
              std::vector<std::string>{
                  "Error: -keep takes layers as a comma list of layer/datatype pairs, the datatype "
                  "a number or * for any (1/0,2/*); \"" +
                  list + "\" is not one."});
  }
  // -keep and -drop are refused together even when each list is valid on its own.
  const RunResult both = run({"-rw", "in.gds", "-keep", "1/0", "-drop", "2/0", "-o", "out.gds"});
  EXPECT_EQ(both.exitCode, 2);
  EXPECT_EQ(both.linesAfterBanner(),
            std::vector<std::string>{"Error: -keep and -drop cannot be given together."});
  // None of the refused runs above touched the output file.
  EXPECT_EQ(readBytes(dir.file("out.gds")), (Bytes{1, 2, 3}));
}

// A library of LEAF, with a boundary on `leafLayer`, and `top` placing it.
Bytes leafAndTop(int leafLayer, const std::string& top,
                 uint64_t meterUnit = 0x3944B82FA09B5A50ULL) {
  StreamBuilder b;
  // The HEADER and BGNLIB values are fixed, so files built with the same arguments differ only
  // where the arguments reach.
  b.int2(rec::HEADER, {600})
      .int2(rec::BGNLIB, {2024, 5, 17, 9, 30, 0, 2024, 5, 17, 9, 30, 0})
      .text(rec::LIBNAME, top + ".db")
      .real8(rec::UNITS, {0x3E4189374BC6A7F0ULL, meterUnit});
  // The top structure comes first and places LEAF before LEAF is defined, which is why the names
  // read A, LEAF.
  b.beginStructure(top).sref("LEAF", 0, 0).endStructure();
  b.beginStructure("LEAF");
  shape(b, rec::BOUNDARY, static_cast<uint32_t>(leafLayer), 0);
  return b.endStructure().endLibrary().bytes();
}

TEST_F(CutAndMerge, FilesArePutTogetherInOrderAndAStructureMetAgainTheSameIsWrittenOnce) {
  writeBytes(dir.file("a.gds"), leafAndTop(1, "A"));
  writeBytes(dir.file("b.gds"), leafAndTop(1, "B"));
  // Both files define the same LEAF on layer 1, so the later one is dropped with a note instead of
  // failing.
  const RunResult result = run({"-rw", "a.gds", "b.gds", "-o", "ab.gds"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.linesAfterBanner(),
            (std::vector<std::string>{
                "Importing \"a.gds\" into Tessel.", "Reached end of library.",
                "GDS file successfully imported.", "Importing \"b.gds\" into Tessel.",
                "Reached end of library.", "GDS file successfully imported.",
                "Note: 1 structure of \"b.gds\" is the same as one of its name written before: "
                "written once.",
                "Creating \"ab.gds\" done."}));
  const Library ab = written("ab.gds");
  // Names follow the files in order, and each file's own order within it; b.gds's LEAF does not
  // appear again.
  EXPECT_EQ(ab.names, (std::vector<std::string>{"A", "LEAF", "B"}));
  // The library's name and units are the first file's.
  ASSERT_EQ(run({"-rw", "a.gds", "-o", "a2.gds"}).exitCode, 0);
  EXPECT_EQ(ab.header, written("a2.gds").header);
}

TEST_F(CutAndMerge, AStructureMetAgainDifferentStopsTheRunUnlessRenamed) {
  writeBytes(dir.file("a.gds"), leafAndTop(1, "A"));
  // LEAF is on layer 2 here, so its bytes differ from a.gds's LEAF under the same name.
  writeBytes(dir.file("b.gds"), leafAndTop(2, "B"));
  writeBytes(dir.file("ab.gds"), {1, 2, 3});
  const RunResult clash = run({"-rw", "a.gds", "b.gds", "-o", "ab.gds"});
  EXPECT_EQ(clash.exitCode, 2);
  const std::vector<std::string> lines = clash.linesAfterBanner();
  ASSERT_GE(lines.size(), 2u);
  // The clash is the second-to-last line; the last says nothing was written.
  EXPECT_EQ(lines[lines.size() - 2],
            "Error: Structure \"LEAF\" of \"b.gds\" differs from the one of \"a.gds\"; -prefix or "
            "-suffix renames it.");
  EXPECT_EQ(lines.back(), "Error: Nothing written to \"ab.gds\".");
  EXPECT_EQ(readBytes(dir.file("ab.gds")), (Bytes{1, 2, 3}));

  // The suffix renames the later file's structure and the references to it in that file.
  ASSERT_EQ(run({"-rw", "a.gds", "b.gds", "-suffix", "_b", "-o", "ab.gds"}).exitCode, 0);
  const Library suffixed = written("ab.gds");
  // B keeps its name; only the later file's LEAF, which clashes, takes the suffix.
  EXPECT_EQ(suffixed.names, (std::vector<std::string>{"A", "LEAF", "B", "LEAF_b"}));
  const std::string leafB = "LEAF_b";
  // A raw byte search over a structure's records. The structure's own name record is not among
  // them, so only references can match.
  const auto mentions = [](const Bytes& bytes, const std::string& name) {
    return std::search(bytes.begin(), bytes.end(), name.begin(), name.end()) != bytes.end();
  };
  EXPECT_TRUE(mentions(suffixed.records.at("B"), leafB));
  EXPECT_FALSE(mentions(suffixed.records.at("A"), leafB));

  // A prefix a file renames every structure it defines, and the references to them.
  ASSERT_EQ(run({"-rw", "a.gds", "b.gds", "-prefix", "a_,b_", "-o", "ab.gds"}).exitCode, 0);
  EXPECT_EQ(written("ab.gds").names, (std::vector<std::string>{"a_A", "a_LEAF", "b_B", "b_LEAF"}));
  EXPECT_TRUE(mentions(written("ab.gds").records.at("b_B"), "b_LEAF"));
  // An empty prefix leaves a file's names; a count that does not match the files is refused.
  ASSERT_EQ(run({"-rw", "a.gds", "b.gds", "-prefix", ",b_", "-o", "ab.gds"}).exitCode, 0);
  EXPECT_EQ(written("ab.gds").names, (std::vector<std::string>{"A", "LEAF", "b_B", "b_LEAF"}));
  // One prefix for two files is refused rather than applied to the first file only.
  const RunResult counted = run({"-rw", "a.gds", "b.gds", "-prefix", "a_", "-o", "ab.gds"});
  EXPECT_EQ(counted.exitCode, 2);
  EXPECT_EQ(counted.linesAfterBanner(),
            std::vector<std::string>{
                "Error: -prefix takes one prefix for each stream file: 1 given for 2."});
}

// b.gds's MID has the same bytes as a.gds's, but its LEAF becomes LEAF_2. MID must therefore
// become MID_2, or it would place the wrong LEAF.
TEST_F(CutAndMerge, APlacingStructureTheSameButForARenamedChildIsRenamedToo) {
  // MID is the same in both files, but the later one's places its own LEAF.
  const auto file = [](int leafLayer) {
    StreamBuilder b;
    b.libraryHeader();
    b.beginStructure("LEAF");
    shape(b, rec::BOUNDARY, static_cast<uint32_t>(leafLayer), 0);
    b.endStructure();
    b.beginStructure("MID").sref("LEAF", 0, 0).endStructure();
    return b.endLibrary().bytes();
  };
  writeBytes(dir.file("a.gds"), file(1));
  writeBytes(dir.file("b.gds"), file(2));
  ASSERT_EQ(run({"-rw", "a.gds", "b.gds", "-suffix", "_2", "-o", "ab.gds"}).exitCode, 0);
  EXPECT_EQ(written("ab.gds").names, (std::vector<std::string>{"LEAF", "MID", "LEAF_2", "MID_2"}));
}

TEST_F(CutAndMerge, FilesOfOtherUnitsAreRefused) {
  writeBytes(dir.file("a.gds"), leafAndTop(1, "A"));
  // Only the second UNITS value differs, so the files disagree in meters per database unit alone.
  writeBytes(dir.file("b.gds"), leafAndTop(1, "B", 0x39225C17D04DAD28ULL));
  const RunResult result = run({"-rw", "a.gds", "b.gds", "-o", "ab.gds"});
  EXPECT_EQ(result.exitCode, 2);
  const std::vector<std::string> lines = result.linesAfterBanner();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2],
            "Error: \"b.gds\" has other units than \"a.gds\" (0.001 / 5e-10 against 0.001 / "
            "1e-09, user unit / meters per database unit): files of different units are not "
            "put together.");
  EXPECT_EQ(lines.back(), "Error: Nothing written to \"ab.gds\".");
  // No output file existed before, and a refused run creates none.
  EXPECT_FALSE(std::filesystem::exists(dir.file("ab.gds")));
}

TEST_F(CutAndMerge, ARenamedStructureOfManyPartsKeepsItsPlaceInTheHierarchy) {
  // A structure of thousands of elements reaches the work part after part: the import's lines
  // must still know it by the name it was read under.
  StreamBuilder b;
  b.libraryHeader();
  b.beginStructure("BIG");
  // Unit squares side by side, each closed by repeating its first point, all on layer 1.
  for (int i = 0; i < 5000; ++i)
    b.boundary(1, {i, 0, i + 1, 0, i + 1, 1, i, 1, i, 0});
  b.endStructure();
  b.beginStructure("TOP").sref("BIG", 0, 0).endStructure();
  writeBytes(dir.file("big.gds"), b.endLibrary().bytes());
  // A single prefix for a single file is valid. It renames BIG and TOP's reference to it, with no
  // note or error in the output.
  const RunResult result = run({"-rw", "big.gds", "-prefix", "p_", "-o", "out.gds"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(
      result.linesAfterBanner(),
      (std::vector<std::string>{"Importing \"big.gds\" into Tessel.", "Reached end of library.",
                                "GDS file successfully imported.", "Creating \"out.gds\" done."}));
  EXPECT_EQ(written("out.gds").names, (std::vector<std::string>{"p_BIG", "p_TOP"}));
}

TEST_F(CutAndMerge, ExtractKeepsTheContextOfTheStructuresWrittenAlone) {
  StreamBuilder b;
  b.libraryHeader();
  // The context structure places both A and B, and comes first in the file.
  b.beginStructure("$$$CONTEXT_INFO$$$").sref("A", 0, 0).sref("B", 0, 0).endStructure();
  b.beginStructure("A").boundary(1, {0, 0, 1, 0, 1, 1, 0, 0}).endStructure();
  b.beginStructure("B").boundary(2, {0, 0, 1, 0, 1, 1, 0, 0}).endStructure();
  writeBytes(dir.file("context.gds"), b.endLibrary().bytes());
  const RunResult result = run({"-rw", "context.gds", "-s", "B", "-o", "out.gds"});
  EXPECT_EQ(result.exitCode, 0);
  const Library cut = written("out.gds");
  // The context structure is written although B does not place it; A is left out.
  EXPECT_EQ(cut.names, (std::vector<std::string>{"$$$CONTEXT_INFO$$$", "B"}));
  const Bytes& context = cut.records.at("$$$CONTEXT_INFO$$$");
  const std::string a = "A", bName = "B";
  // Searching for the single letter "A" works only because the records leave out the structure's
  // name record, whose name contains that letter.
  EXPECT_EQ(std::search(context.begin(), context.end(), a.begin(), a.end()), context.end());
  EXPECT_NE(std::search(context.begin(), context.end(), bName.begin(), bName.end()), context.end());
}

}  // namespace
}  // namespace tessel::testing
