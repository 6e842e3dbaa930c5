// Copying whole structures from source files: first copy wins for the whole run, records are
// carried byte for byte, names of any length, missing and truncated sources.
//
// The set of copied names lives for the whole process, so every test uses names of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "commands/model_read.h"
#include "export/writer.h"
#include "support/support.h"
#include "support/written.h"

namespace tessel::testing {
namespace {

// `result` starts as Refused, but copyFrom sets it to Ok before any copy runs. `lines` holds the
// captured output split into lines.
struct Copied {
  Status result = Status::Refused;
  Bytes bytes;
  std::vector<std::string> lines;
};

// Runs `action` against a fresh writer and returns the bytes it left in the sink, which gives the
// expected bytes of a structure written by the library writer.
Bytes writeWith(const std::function<void(GdsWriter&)>& action) {
  RecordSink sink;
  GdsWriter writer(sink);
  action(writer);
  return {sink.bytes().begin(), sink.bytes().end()};
}

// Copies from each source in turn through one writer and keeps the worst status over all of them,
// so one failing source marks the whole run.
Copied copyFrom(const std::vector<std::string>& sources) {
  RecordSink sink;
  GdsWriter writer(sink);
  Copied out;
  // Ok is the starting point that worse() can only lower.
  out.result = Status::Ok;
  out.lines = splitLines(captureOutput([&] {
    for (const auto& source : sources)
      out.result = worse(out.result, writer.copyStructures(source));
  }));
  // The sink holds only what copyStructures wrote, with no library header or ENDLIB.
  out.bytes.assign(sink.bytes().begin(), sink.bytes().end());
  return out;
}

// STRNAME to ENDSTR of a small structure, as it stands in a source file.
Bytes structureBody(const std::string& name, uint32_t layer) {
  // A body has no BGNSTR of its own: only STRNAME, one boundary on `layer` and ENDSTR.
  return StreamBuilder()
      .text(rec::STRNAME, name)
      .boundary(layer, {0, 0, 1, 0, 1, 1, 0, 0})
      .endStructure()
      .bytes();
}

// A source file: its own BGNSTR (with a date other than the writer's) before each body.
Bytes sourceFile(const std::vector<Bytes>& bodies) {
  // Every body gets the same fixed BGNSTR, which differs from the writer's current one, so the
  // tests can show that the copier replaces it.
  StreamBuilder file;
  file.libraryHeader();
  for (const Bytes& body : bodies)
    file.int2(rec::BGNSTR, {1999, 12, 31, 23, 59, 59, 1999, 12, 31, 23, 59, 59}).raw(body);
  return file.endLibrary().bytes();
}

// What the copier writes for one structure: a BGNSTR with the writer's timestamp, then the body.
Bytes copiedBody(const Bytes& body) {
  // The copier writes its own BGNSTR with the current timestamp, followed by the source body
  // exactly as it stood.
  return StreamBuilder().raw(stampedRecord(rec::BGNSTR, currentTimestamp())).raw(body).bytes();
}

TEST(CopyStructures, FirstCopyOfANameWinsAcrossSources) {
  TempDir dir;
  const std::string first = dir.file("first.gds");
  const std::string second = dir.file("second.gds");
  const Bytes a = structureBody("firstWins_A", 1);  // odd length: stored with a NUL pad byte
  const Bytes b = structureBody("firstWins_BB", 2);
  const Bytes c = structureBody("firstWins_CC", 3);
  // The first file names firstWins_A twice; the second copy, on layer 4, must be skipped.
  writeBytes(first, sourceFile({a, b, structureBody("firstWins_A", 4)}));
  // This firstWins_BB, on layer 5, is skipped because the name was already copied from the first
  // file.
  writeBytes(second, sourceFile({structureBody("firstWins_BB", 5), c}));

  const Copied out = copyFrom({first, second});
  EXPECT_EQ(out.result, Status::Ok);
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           "Copying GDS binaries from \"" + first + "\"",
                           "Structure: \"firstWins_A\" copying",
                           "Structure: \"firstWins_BB\" copying",
                           "Structure: \"firstWins_A\" already copied.",
                           "Copying GDS binaries of \"" + first + "\" done.",
                           "Copying GDS binaries from \"" + second + "\"",
                           "Structure: \"firstWins_BB\" already copied.",
                           "Structure: \"firstWins_CC\" copying",
                           "Copying GDS binaries of \"" + second + "\" done.",
                       }));
  // Only a, b and c are written, in the order they were copied; skipped structures leave no bytes.
  EXPECT_EQ(out.bytes,
            StreamBuilder().raw(copiedBody(a)).raw(copiedBody(b)).raw(copiedBody(c)).bytes());
  // Each name is held once in the set that lasts for the whole process.
  for (const char* name : {"firstWins_A", "firstWins_BB", "firstWins_CC"})
    EXPECT_EQ(copiedStructureNames().count(name), 1u) << name;
}

TEST(CopyStructures, FirstCopyWinsAcrossLibrariesWrittenInOneRun) {
  TempDir dir;
  const std::string source = dir.file("source.gds");
  const Bytes shared = structureBody("acrossRuns_shared", 1);
  writeBytes(source, sourceFile({shared}));

  // The library's own structure of the same name does not stop the copy: both are written.
  GdsStructure own;
  own.name = "acrossRuns_shared";
  GdsLibrary library;
  library.sourceFiles = {source};
  // The library has its own structure with the shared name and lists the file as a source to copy
  // from.
  library.addStructure(own);

  const std::string firstOut = dir.file("one.gds");
  const std::string secondOut = dir.file("two.gds");
  Status firstResult = Status::Refused;
  Status secondResult = Status::Refused;
  // The two writeLibrary calls run in the same process, so the second one finds the name in the
  // copied set already.
  const auto firstLines =
      splitLines(captureOutput([&] { firstResult = writeLibrary(library, firstOut); }));
  const auto secondLines =
      splitLines(captureOutput([&] { secondResult = writeLibrary(library, secondOut); }));
  EXPECT_EQ(firstResult, Status::Ok);
  EXPECT_EQ(secondResult, Status::Ok);

  EXPECT_EQ(firstLines, (std::vector<std::string>{
                            "Copying GDS binaries from \"" + source + "\"",
                            "Structure: \"acrossRuns_shared\" copying",
                            "Copying GDS binaries of \"" + source + "\" done.",
                            "Creating \"" + firstOut + "\" done.",
                        }));
  EXPECT_EQ(secondLines, (std::vector<std::string>{
                             "Copying GDS binaries from \"" + source + "\"",
                             "Structure: \"acrossRuns_shared\" already copied.",
                             "Copying GDS binaries of \"" + source + "\" done.",
                             "Creating \"" + secondOut + "\" done.",
                         }));
  // The library's own empty structure, as the writer emits it.
  const Bytes ownBytes =
      StreamBuilder().raw(writtenStructureStart("acrossRuns_shared")).endStructure().bytes();
  // In the first output the copied structure stands before the library's own one.
  EXPECT_EQ(readBytes(firstOut), StreamBuilder()
                                     .raw(writtenLibraryHeader())
                                     .raw(copiedBody(shared))
                                     .raw(ownBytes)
                                     .endLibrary()
                                     .bytes());
  // The second output holds only the library's own structure, because the copy was refused as
  // already copied.
  EXPECT_EQ(readBytes(secondOut),
            StreamBuilder().raw(writtenLibraryHeader()).raw(ownBytes).endLibrary().bytes());
}

TEST(CopyStructures, CarriesRecordsItDoesNotKnowUnchanged) {
  TempDir dir;
  const std::string source = dir.file("extensions.gds");
  // The path carries EFLAGS, PLEX, extension records written by raw type and a record type nothing
  // defines. The copy must keep all of them byte for byte.
  const Bytes body = StreamBuilder()
                         .text(rec::STRNAME, "unnamedKinds")
                         .none(rec::PATH)
                         .bits(rec::EFLAGS, 0x0001)
                         .int4(rec::PLEX, {0x01020304})
                         .int2(rec::LAYER, {1})
                         .int2(rec::DATATYPE, {0})
                         .int2(rec::PATHTYPE, {4})
                         .int4(rec::WIDTH, {10})
                         .int4(0x3003, {-5})  // BGNEXTN
                         .int4(0x3103, {7})   // ENDEXTN
                         .int4(rec::XY, {0, 0, 100, 0})
                         .int2(rec::PROPATTR, {12})
                         .text(rec::PROPVALUE, "net A")
                         .none(rec::ENDEL)
                         .int2(0x7702, {1, 2, 3})  // a record type nobody names
                         .endStructure()
                         .bytes();
  // Whatever stands between the source's BGNSTR and STRNAME is dropped with the BGNSTR.
  writeBytes(source, StreamBuilder()
                         .libraryHeader()
                         .int2(rec::BGNSTR, {1999, 12, 31, 23, 59, 59, 1999, 12, 31, 23, 59, 59})
                         .int2(0x3402, {9})
                         .raw(body)
                         .endLibrary()
                         .bytes());

  // The source also has an unnamed record between its BGNSTR and STRNAME.
  const Copied out = copyFrom({source});
  EXPECT_EQ(out.result, Status::Ok);
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           "Copying GDS binaries from \"" + source + "\"",
                           "Structure: \"unnamedKinds\" copying",
                           "Copying GDS binaries of \"" + source + "\" done.",
                       }));
  // The copy equals the copier's BGNSTR followed by the body, so the record that stood before
  // STRNAME is gone.
  EXPECT_EQ(out.bytes, copiedBody(body));
}

TEST(CopyStructures, CopiesLongNamesWhole) {
  TempDir dir;
  const std::string source = dir.file("long.gds");
  // Two names of 300 bytes that differ only after the first 251.
  const std::string first = "longName_" + std::string(289, 'x') + "01";
  // 9 bytes of "longName_", 289 x and 2 digits make 300.
  const std::string second = "longName_" + std::string(289, 'x') + "02";
  ASSERT_EQ(first.size(), 300u);
  const Bytes one = structureBody(first, 1);
  const Bytes two = structureBody(second, 2);
  // The third body repeats the first name, so it must be seen as a duplicate by its whole 300
  // bytes.
  writeBytes(source, sourceFile({one, two, structureBody(first, 3)}));

  const Copied out = copyFrom({source});
  EXPECT_EQ(out.result, Status::Ok);
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           "Copying GDS binaries from \"" + source + "\"",
                           "Structure: \"" + first + "\" copying",
                           "Structure: \"" + second + "\" copying",
                           "Structure: \"" + first + "\" already copied.",
                           "Copying GDS binaries of \"" + source + "\" done.",
                       }));
  EXPECT_EQ(out.bytes, StreamBuilder().raw(copiedBody(one)).raw(copiedBody(two)).bytes());
  // The two names stay distinct entries in the copied set.
  EXPECT_EQ(copiedStructureNames().count(first), 1u);
  EXPECT_EQ(copiedStructureNames().count(second), 1u);
}

TEST(CopyStructures, MissingSourcePrintsTwoLinesAndWritesNothing) {
  TempDir dir;
  const std::string missing = dir.file("missing.gds");
  const Copied out = copyFrom({missing});
  // A source that cannot be opened gives OpenFailed and no "done." line.
  EXPECT_EQ(out.result, Status::OpenFailed);
  EXPECT_EQ(out.lines, (std::vector<std::string>{
                           "Copying GDS binaries from \"" + missing + "\"",
                           "FAILED to open GDS file \"" + missing + "\"",
                           "  No such file or directory.",
                       }));
  // Nothing is written to the sink for a source that never opened.
  EXPECT_TRUE(out.bytes.empty());
}

// A source that ends before its ENDLIB: the copier stops there with one error line and no
// "done." line. What it copied stays, a structure cut short is closed, and the library is
// written all the same, as a file that reads back whole.
TEST(CopyStructures, SourceEndingEarlyStopsWithAnErrorLine) {
  // One whole boundary element.
  const Bytes boundary = StreamBuilder().boundary(1, {0, 0, 1, 0, 1, 1, 0, 0}).bytes();
  // A BOUNDARY and its LAYER, then an XY record header with too few bytes after it, so the file
  // ends inside an element.
  const Bytes start = StreamBuilder()
                          .none(rec::BOUNDARY)
                          .int2(rec::LAYER, {1})
                          .raw({0x00, 0x24, 0x10, 0x03, 0x00})  // XY cut short
                          .bytes();
  struct Case {
    const char* what;
    Bytes tail;    // after the source's STRNAME
    Bytes copied;  // after the copy's STRNAME
    const char* message;
    uint64_t offset;  // where the source breaks: its STRNAME ends at byte 108, the 6th record
    uint64_t record;
    // Whether the copier was inside a structure where the source broke, which decides whether the
    // location line names it.
    bool inStructure;
  };
  // With the STRNAME ending at byte 108, the 56 bytes of the boundary bring the break to 164 and
  // the ENDSTR's 4 bytes to 168. In records that is 6 + 5 + 1, so 13 is the next record. Inside
  // the element, the BOUNDARY and LAYER take 10 bytes, giving 118 and record 9.
  const Case cases[] = {
      {"ends after a structure", StreamBuilder().raw(boundary).endStructure().bytes(),
       StreamBuilder().raw(boundary).endStructure().bytes(), "Error: Unexpected end of file.", 168,
       13, false},
      {"ends inside a record after a structure",
       StreamBuilder().raw(boundary).endStructure().raw({0x00, 0x1C, 0x05, 0x02, 0x07}).bytes(),
       StreamBuilder().raw(boundary).endStructure().bytes(), "Error: Unexpected end of file.", 168,
       13, false},
      {"record length below 4 after a structure",
       StreamBuilder().raw(boundary).endStructure().raw({0x00, 0x02, 0x05, 0x02}).bytes(),
       StreamBuilder().raw(boundary).endStructure().bytes(), "Error: Invalid record length.", 168,
       13, false},
      {"ends between two elements", boundary, StreamBuilder().raw(boundary).endStructure().bytes(),
       "Error: Unexpected end of file.", 164, 12, true},
      {"ends inside an element", start,
       StreamBuilder()
           .none(rec::BOUNDARY)
           .int2(rec::LAYER, {1})
           .none(rec::ENDEL)
           .endStructure()
           .bytes(),
       "Error: Unexpected end of file.", 118, 9, true},
  };
  // Gives each case a structure name of its own, since the copied set outlives the loop's
  // iterations.
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string source = dir.file("short.gds");
    const std::string name = "endsEarly_" + std::to_string(index++);
    writeBytes(source, StreamBuilder()
                           .libraryHeader()
                           .int2(rec::BGNSTR, {1999, 12, 31, 23, 59, 59, 1999, 12, 31, 23, 59, 59})
                           .text(rec::STRNAME, name)
                           .raw(c.tail)
                           .bytes());

    GdsLibrary library;
    library.sourceFiles = {source};
    GdsStructure own;
    own.name = "own";
    // The library's own structure refers to the copied one, so reading the output back shows the
    // reference survives.
    own.srefs.emplace_back(name, 0, 0);
    library.addStructure(own);
    const std::string target = dir.file("out.gds");
    Status result = Status::Refused;
    const auto lines = splitLines(captureOutput([&] { result = writeLibrary(library, target); }));
    // The copy ends in Damaged, yet the "Creating" line shows that the output file is still
    // written.
    EXPECT_EQ(result, Status::Damaged);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Copying GDS binaries from \"" + source + "\"",
                         "Structure: \"" + name + "\" copying",
                         c.message,
                         c.inStructure ? at(c.offset, c.record, name) : at(c.offset, c.record),
                         "Creating \"" + target + "\" done.",
                     }));
    const Bytes ownBytes = writeWith([&](GdsWriter& w) { w.writeStructure(own); });
    // In every case the output is the header, the copier's start of the structure, its closed or
    // trimmed body, the own structure and ENDLIB. A partial record after ENDSTR is dropped, and an
    // element cut short is closed with ENDEL and ENDSTR.
    EXPECT_EQ(readBytes(target), StreamBuilder()
                                     .raw(writtenLibraryHeader())
                                     .raw(writtenStructureStart(name))
                                     .raw(c.copied)
                                     .raw(ownBytes)
                                     .endLibrary()
                                     .bytes());

    // Reading the output back succeeds whole: both structures and the own structure's sref are
    // there.
    GdsLibrary readBack;
    Status imported = Status::Refused;
    captureOutput([&] { imported = importStream(readBack, target); });
    EXPECT_EQ(imported, Status::Ok);
    ASSERT_EQ(readBack.structures.size(), 2u);
    EXPECT_EQ(readBack.structures[0].name, name);
    EXPECT_EQ(readBack.structures[1].name, "own");
    EXPECT_EQ(readBack.structures[1].srefs.size(), 1u);
  }
}

// An ENDSTR inside an element ends nothing, for the copier as for the parser: the structure is
// copied whole, and where the source breaks after such an ENDSTR both name the structure.
TEST(CopyStructures, EndstrInsideAnElementEndsNothing) {
  // STRNAME, BOUNDARY and LAYER followed by an ENDSTR while the element is still open.
  const auto strayStart = [](const std::string& name) {
    StreamBuilder body;
    body.text(rec::STRNAME, name).none(rec::BOUNDARY).int2(rec::LAYER, {1}).none(rec::ENDSTR);
    return body;
  };
  TempDir dir;
  {
    SCOPED_TRACE("whole");
    // After the stray ENDSTR the element goes on with DATATYPE, XY and ENDEL, then a real ENDSTR
    // closes the structure.
    const Bytes stray = StreamBuilder()
                            .raw(strayStart("strayEnd_A").bytes())
                            .int2(rec::DATATYPE, {0})
                            .int4(rec::XY, {0, 0, 1, 0, 1, 1, 0, 0})
                            .none(rec::ENDEL)
                            .endStructure()
                            .bytes();
    const Bytes after = structureBody("strayEnd_B", 2);
    const Bytes file = sourceFile({stray, after});
    const std::string source = dir.file("whole.gds");
    writeBytes(source, file);
    const Copied out = copyFrom({source});
    EXPECT_EQ(out.result, Status::Ok);
    EXPECT_EQ(out.lines, (std::vector<std::string>{
                             "Copying GDS binaries from \"" + source + "\"",
                             "Structure: \"strayEnd_A\" copying",
                             "Structure: \"strayEnd_B\" copying",
                             "Copying GDS binaries of \"" + source + "\" done.",
                         }));
    // Both structures are copied whole, the stray ENDSTR included.
    EXPECT_EQ(out.bytes, StreamBuilder().raw(copiedBody(stray)).raw(copiedBody(after)).bytes());

    // The parser agrees that the stray ENDSTR ends nothing: strayEnd_A keeps its boundary, and
    // strayEnd_B stands as the second structure.
    const Imported parsed = importBytes(file);
    ASSERT_EQ(parsed.library.structures.size(), 2u);
    EXPECT_EQ(parsed.library.structures[0].name, "strayEnd_A");
    EXPECT_EQ(parsed.library.structures[0].boundaries.size(), 1u);
    EXPECT_EQ(parsed.library.structures[1].name, "strayEnd_B");
  }
  {
    SCOPED_TRACE("cut short after the ENDSTR");
    const StreamBuilder stray = strayStart("strayEnd_C");
    StreamBuilder file;
    file.libraryHeader()
        .int2(rec::BGNSTR, {1999, 12, 31, 23, 59, 59, 1999, 12, 31, 23, 59, 59})
        .raw(stray.bytes());
    // The location line for the record about to be appended, inside strayEnd_C, which both the
    // copier and the parser must print.
    const std::string where = file.nextAt("strayEnd_C");
    file.raw({0x00, 0x06, 0x0E, 0x02});  // DATATYPE cut short
    const std::string source = dir.file("short.gds");
    writeBytes(source, file.bytes());
    const Copied out = copyFrom({source});
    EXPECT_EQ(out.result, Status::Damaged);
    EXPECT_EQ(out.lines, (std::vector<std::string>{
                             "Copying GDS binaries from \"" + source + "\"",
                             "Structure: \"strayEnd_C\" copying",
                             "Error: Unexpected end of file.",
                             where,
                         }));
    // The copy keeps the stray ENDSTR and then closes the element with ENDEL and the structure
    // with ENDSTR, showing the stray one closed neither.
    EXPECT_EQ(
        out.bytes,
        StreamBuilder().raw(copiedBody(stray.bytes())).none(rec::ENDEL).endStructure().bytes());

    // Parsing the same bytes must print the same error followed by the same location line.
    const Imported parsed = importBytes(file.bytes());
    const std::vector<std::string> end = {"Error: Unexpected end of file.", where};
    EXPECT_NE(std::search(parsed.lines.begin(), parsed.lines.end(), end.begin(), end.end()),
              parsed.lines.end())
        << ::testing::PrintToString(parsed.lines);
  }
}

}  // namespace
}  // namespace tessel::testing
