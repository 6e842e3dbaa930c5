// The importer over small hand-built streams: the library, structure and element levels, the
// records each element kind takes, the XY rules, damaged and truncated input.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "commands/model_read.h"
#include "stream/byte_source.h"
#include "stream/encode.h"
#include "support/support.h"

namespace tessel::testing {
namespace {

// Expected output lines, compared whole and in order. Every import's lines start with kImporting.
// A reading that reaches ENDLIB ends with kEndOfLibrary and then either kDone or kPartly.
const std::string kImporting = "Importing \"in.gds\" into Tessel.";
const std::string kEndOfLibrary = "Reached end of library.";
const std::string kDone = "GDS file successfully imported.";
const std::string kPartly = "GDS file partly imported.";
// Each error line below is followed in the output by a position line made with at(), so the
// expected lists hold them in pairs.
const std::string kUnrecognized = "Error: Unrecognized record.";
const std::string kUnreadable = "Error: Unable to read GDS file.";
const std::string kEndOfFile = "Error: Unexpected end of file.";
const std::string kBadLength = "Error: Invalid record length.";
const std::string kTooFew = "Error: Record has too few values.";
const std::string kTooMany = "Error: Record has too many values.";
// kMorePoints is the message for a one-point element (SREF, TEXT) whose XY has extra values.
// kMoreArrayPoints is the message for an AREF given more than six values. In both cases the first
// pairs are still stored.
const std::string kMorePoints = "Error: XY holds more than one point.";
const std::string kMoreArrayPoints = "Error: XY holds more than three points.";

// The lines of an import that reads to ENDLIB, with `body` between the first line and ENDLIB;
// `outcome` is the last line.
std::vector<std::string> readToEnd(const std::vector<std::string>& body,
                                   const std::string& outcome = kDone) {
  // Starts from the import line and appends the body as given, so an empty body yields exactly
  // three lines: the import line, the end of library and the outcome.
  std::vector<std::string> lines{kImporting};
  lines.insert(lines.end(), body.begin(), body.end());
  lines.push_back(kEndOfLibrary);
  lines.push_back(outcome);
  return lines;
}

// The lines of an import whose reading stopped early, with `body` after the first line.
std::vector<std::string> stoppedEarly(const std::vector<std::string>& body) {
  // Unlike readToEnd, there is no kEndOfLibrary line: an early stop reports only its error and
  // position, then the partial outcome.
  std::vector<std::string> lines{kImporting};
  lines.insert(lines.end(), body.begin(), body.end());
  lines.push_back(kPartly);
  return lines;
}

// In the files below, the library header takes 64 bytes and 4 records: the first record after
// it stands at byte 64 and is the 5th.

// A whole file: the library header, `body`, ENDLIB.
Bytes libraryOf(const StreamBuilder& body) {
  // The body is copied in raw, so its first record stands at byte 64 as record 5.
  return StreamBuilder().libraryHeader().raw(body.bytes()).endLibrary().bytes();
}

// A whole file with one structure "S" holding `body`.
Bytes structureOf(const StreamBuilder& body) {
  // The structure's BGNSTR stands at 64 and its STRNAME "S" at 92, so the first body record is at
  // byte 98 as the 7th record.
  return libraryOf(StreamBuilder().beginStructure("S").raw(body.bytes()).endStructure());
}

// A file with the structures LEAF and CELL (a boundary each) and S, which holds one element of
// the kind that `start` opens: for a reference an SNAME naming LEAF first, then `body`, ENDEL.
Bytes elementFile(RecordCode start, const StreamBuilder& body) {
  // LEAF and CELL give a reference two existing names to point at. S is the third structure, which
  // holder() relies on.
  StreamBuilder file;
  file.beginStructure("LEAF").boundary(1, {0, 0, 1, 1}).endStructure();
  file.beginStructure("CELL").boundary(1, {0, 0, 2, 2}).endStructure();
  file.beginStructure("S").none(start);
  // This SNAME comes before the body, so an SNAME in the body overwrites it.
  if (start == rec::SREF || start == rec::AREF) file.text(rec::SNAME, "LEAF");
  file.raw(body.bytes()).none(rec::ENDEL).endStructure();
  return libraryOf(file);
}

// The position line of the record `index` of an elementFile's `body`: S starts at byte 224 as
// the 21st record, with BGNSTR, STRNAME "S", the element's start and, for a reference, SNAME.
std::string bodyAt(RecordCode start, const Bytes& body, size_t index = 0) {
  // 262 is 224 plus the 28-byte BGNSTR of twelve two-byte values, the 6-byte STRNAME "S" and the
  // 4-byte start record. Record 24 follows those three records, which are numbered 21 to 23.
  uint64_t offset = 262;
  uint64_t record = 24;
  // For a reference, the 8-byte SNAME "LEAF" adds one record and moves the body 8 bytes on.
  if (start == rec::SREF || start == rec::AREF) offset += 8, record += 1;
  for (size_t from = 0, k = 0; k < index; ++k, ++record) {
    // A record's first two bytes give its whole length, high byte first, so stepping by that
    // length walks from one body record to the next; index 0 stops at the body's first byte.
    // Example: for an SREF with body XY {1,2} then XY {3,4}, index 1 gives byte 270 + 12 = 282 as
    // record 26.
    const size_t length = (size_t{body[from]} << 8) | body[from + 1];
    offset += length;
    from += length;
  }
  return at(offset, record, "S");
}

// The structure S of an elementFile.
const GdsStructure& holder(const GdsLibrary& library) {
  // vector::at throws if fewer than three structures were read, for example after an early stop.
  return library.structures.at(2);
}

// One record made of raw bytes that decodeRecord refuses (data type 4).
Bytes undecodable() {
  // Serves wherever a record must fail to decode. Inside a structure the reading skips it and goes
  // on; at the library level the reading stops there.
  return {0x00, 0x08, 0x0D, 0x04, 0x00, 0x00, 0x00, 0x01};
}

std::string show(double value) {
  // Default stream formatting drops trailing zeros, so 90.0 shows as "90" and 1.0 as "1", matching
  // the stored texts in bodyRecords.
  std::ostringstream out;
  out << value;
  return out.str();
}

TEST(Importer, LibraryRecords) {
  // The second BGNLIB, UNITS and LIBNAME show how repeated library records combine: BGNLIB values
  // accumulate, while UNITS and LIBNAME replace the earlier ones.
  const Bytes bytes =
      StreamBuilder()
          .int2(rec::HEADER, {5})
          .int2(rec::BGNLIB, {2001, 2, 3})
          .text(rec::LIBNAME, "first")
          .real8(rec::UNITS, {encodeReal8(0.5), encodeReal8(2.0)})
          .int2(rec::GENERATIONS, {12})
          .int2(rec::BGNLIB, {4, 5})                                 // appends
          .real8(rec::UNITS, {encodeReal8(0.25), encodeReal8(4.0)})  // overwrites both
          .text(rec::LIBNAME, "MYLIB")
          .int2(rec::BGNSTR, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
          .text(rec::STRNAME, "A")
          .endStructure()
          .int2(rec::BGNSTR, {21, 22})
          .text(rec::STRNAME, "B")
          .endStructure()
          .endLibrary()
          .bytes();
  // importBytes hands back the result, the printed lines and the library together.
  const Imported imported = importBytes(bytes);
  EXPECT_EQ(imported.result, Status::Ok);
  // No lines appear between the import line and the end, since every record here is taken.
  EXPECT_EQ(imported.lines, readToEnd({}));
  const GdsLibrary& library = imported.library;
  EXPECT_EQ(library.version, 5);
  EXPECT_EQ(library.generations, 12);
  // The three values of the first BGNLIB followed by the two of the second.
  EXPECT_EQ(library.bgnlib, (std::vector<int32_t>{2001, 2, 3, 4, 5}));
  EXPECT_EQ(library.name, "MYLIB");
  EXPECT_EQ(library.userUnit, 0.25);
  EXPECT_EQ(library.meterUnit, 4.0);
  EXPECT_TRUE(library.sourceFiles.empty());
  ASSERT_EQ(library.structures.size(), 2u);
  EXPECT_EQ(library.structures[0].name, "A");
  // BGNSTR keeps all of its values, with no fixed count: twelve here and two for B.
  EXPECT_EQ(library.structures[0].bgnstr,
            (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
  EXPECT_EQ(library.structures[1].name, "B");
  EXPECT_EQ(library.structures[1].bgnstr, (std::vector<int32_t>{21, 22}));
  // The closing steps register the empty name as the mark of a nameless reference.
  EXPECT_EQ(library.structureIndex.size(), 3u);
  EXPECT_EQ(library.structureIndex.at("A"), 0);
  EXPECT_EQ(library.structureIndex.at("B"), 1);
  EXPECT_EQ(library.structureIndex.at(""), kUnnamedStructurePosition);
}

TEST(Importer, ReadsFilesAndReportsOnesThatCannotBeOpened) {
  // A real file on disk, so that importStream opens it by path. The import line then names the
  // full path rather than in.gds.
  TempDir dir;
  const std::string path = dir.file("lib.gds");
  writeBytes(path, structureOf(StreamBuilder().boundary(1, {0, 0, 4, 0, 4, 4, 0, 0})));
  GdsLibrary library;
  // captureOutput collects what the import prints, which is then split into lines.
  std::string output = captureOutput([&] { EXPECT_EQ(importStream(library, path), Status::Ok); });
  EXPECT_EQ(splitLines(output), (std::vector<std::string>{"Importing \"" + path + "\" into Tessel.",
                                                          kEndOfLibrary, kDone}));
  // The box spans the boundary's points, from (0,0) to (4,4).
  EXPECT_EQ(library.structures.at(0).bbox, (BoundingBox{0, 0, 4, 4}));

  // A fresh library, to check that a failed open leaves it as constructed.
  GdsLibrary untouched;
  const std::string missing = dir.file("missing.gds");
  output = captureOutput([&] { EXPECT_EQ(importStream(untouched, missing), Status::OpenFailed); });
  // The message names the file and gives the reason on an indented second line. No import line is
  // printed before it.
  EXPECT_EQ(output, "Error: GDS file \"" + missing +
                        "\" FAILED to be opened.\n  No such file or directory.\n");
  // No closing steps ran, so the empty-name entry seen after every reading is absent, and the
  // default name stays.
  EXPECT_TRUE(untouched.structureIndex.empty());
  EXPECT_EQ(untouched.name, "Untitled_library");
}

TEST(Importer, UnrecognizedRecordsAtTheLibraryLevel) {
  // Library records that the library has no field for hold nothing of a structure: the reading
  // is whole.
  for (const Bytes& record : {StreamBuilder().text(rec::REFLIBS, "other").bytes(),
                              StreamBuilder().text(rec::FONTS, "font").bytes(),
                              StreamBuilder().text(rec::ATTRTABLE, "attr").bytes()}) {
    // The record stands right after the 64-byte header, at byte 64 as record 5.
    const Imported imported = importBytes(libraryOf(StreamBuilder().raw(record)));
    // These records are reported, yet the result stays Ok.
    EXPECT_EQ(imported.result, Status::Ok);
    EXPECT_EQ(imported.lines, readToEnd({kUnrecognized, at(64, 5)}));
  }
  // Any other record there is damage (a structure's record outside a structure, a record of a
  // data type its type never has).
  const std::vector<std::pair<const char*, Bytes>> records = {
      {"STRNAME", StreamBuilder().text(rec::STRNAME, "X").bytes()},
      {"ENDSTR", StreamBuilder().endStructure().bytes()},
      {"BOUNDARY", StreamBuilder().none(rec::BOUNDARY).bytes()},
      {"LAYER", StreamBuilder().int2(rec::LAYER, {1}).bytes()},
      {"ENDEL", StreamBuilder().none(rec::ENDEL).bytes()},
      {"HEADER as four-byte integers", StreamBuilder().int4(0x0003, {9}).bytes()},
      {"LIBNAME without data type", StreamBuilder().none(0x0200).bytes()},
  };
  for (const auto& [what, record] : records) {
    SCOPED_TRACE(what);
    const Imported imported = importBytes(libraryOf(StreamBuilder().raw(record)));
    // The result is Damaged, but the reading goes on to ENDLIB, so the outcome is kPartly rather
    // than an early stop.
    EXPECT_EQ(imported.result, Status::Damaged);
    EXPECT_EQ(imported.lines, readToEnd({kUnrecognized, at(64, 5)}, kPartly));
    // Version and name stay as they were before the stray record, and the stray record makes no
    // structure.
    EXPECT_EQ(imported.library.version, 600);
    EXPECT_EQ(imported.library.name, "lib.db");
    EXPECT_TRUE(imported.library.structures.empty());
  }
}

TEST(Importer, UnrecognizedRecordsInsideAStructureDoNotEndIt) {
  // Records that belong elsewhere or carry the wrong data type, each placed first in the
  // structure's body.
  const std::vector<std::pair<const char*, Bytes>> records = {
      {"BGNSTR", StreamBuilder().int2(rec::BGNSTR, {1, 2}).bytes()},
      {"ENDLIB", StreamBuilder().endLibrary().bytes()},
      {"ENDEL", StreamBuilder().none(rec::ENDEL).bytes()},
      {"LAYER", StreamBuilder().int2(rec::LAYER, {1}).bytes()},
      {"XY", StreamBuilder().int4(rec::XY, {1, 2}).bytes()},
      {"HEADER", StreamBuilder().int2(rec::HEADER, {3}).bytes()},
      {"STRNAME as two-byte integers", StreamBuilder().int2(0x0602, {1}).bytes()},
  };
  for (const auto& [what, record] : records) {
    SCOPED_TRACE(what);
    // The boundary and the STRNAME after the stray record show that the reading goes on inside the
    // same structure.
    const Imported imported = importBytes(structureOf(
        StreamBuilder().raw(record).boundary(2, {0, 0, 1, 1}).text(rec::STRNAME, "LATER")));
    // BGNSTR at 64 and STRNAME "S" at 92 come before the record. It is damage: the reading is
    // not whole, though it goes on.
    EXPECT_EQ(imported.result, Status::Damaged);
    EXPECT_EQ(imported.lines, readToEnd({kUnrecognized, at(98, 7, "S")}, kPartly));
    ASSERT_EQ(imported.library.structures.size(), 1u);
    const GdsStructure& structure = imported.library.structures[0];
    // The later STRNAME replaces "S".
    EXPECT_EQ(structure.name, "LATER");
    // A stray BGNSTR {1, 2} neither replaces nor extends the structure's own twelve values.
    EXPECT_EQ(structure.bgnstr.size(), 12u);
    ASSERT_EQ(structure.boundaries.size(), 1u);
    EXPECT_EQ(structure.boundaries[0].layer, 2u);
    // A stray HEADER inside a structure leaves the library version as it was.
    EXPECT_EQ(imported.library.version, 600);
  }
}

TEST(Importer, AnElementStaysOpenUntilItsEndel) {
  // ENDSTR, BGNSTR and another element start do not close the open boundary; the later EFLAGS,
  // LAYER and XY still fill it.
  const Imported imported = importBytes(structureOf(StreamBuilder()
                                                        .none(rec::BOUNDARY)
                                                        .int2(rec::LAYER, {1})
                                                        .endStructure()
                                                        .int2(rec::BGNSTR, {1})
                                                        .none(rec::PATH)
                                                        .bits(rec::EFLAGS, 3)
                                                        .none(rec::ENDLIB)
                                                        .int2(rec::LAYER, {4})
                                                        .int4(rec::XY, {0, 0, 2, 3})
                                                        .none(rec::ENDEL)));
  // The records are BOUNDARY at 98, LAYER at 102, ENDSTR at 108 (record 9), BGNSTR at 112 (10),
  // PATH at 118 (11), EFLAGS at 122 and ENDLIB at 128 (13). The four refused ones are ENDSTR,
  // BGNSTR, PATH and ENDLIB.
  EXPECT_EQ(imported.lines,
            readToEnd({kUnrecognized, at(108, 9, "S"), kUnrecognized, at(112, 10, "S"),
                       kUnrecognized, at(118, 11, "S"), kUnrecognized, at(128, 13, "S")},
                      kPartly));
  EXPECT_EQ(imported.result, Status::Damaged);
  ASSERT_EQ(imported.library.structures.size(), 1u);
  const GdsStructure& structure = imported.library.structures[0];
  // No path was started, because PATH was refused while the boundary was open.
  EXPECT_TRUE(structure.paths.empty());
  ASSERT_EQ(structure.boundaries.size(), 1u);
  EXPECT_EQ(structure.boundaries[0].elflags, 3);
  // The second LAYER replaced the first.
  EXPECT_EQ(structure.boundaries[0].layer, 4u);
  // XY {0,0,2,3} splits into x values 0 and 2 and y values 0 and 3.
  EXPECT_EQ(structure.boundaries[0].xCor, (Coordinates{0, 2}));
  EXPECT_EQ(structure.boundaries[0].yCor, (Coordinates{0, 3}));
}

// Every element body record once, with the value it stores rendered as text.
struct BodyRecord {
  // Matches the key in a Kind's fields map, which is how the test decides whether a kind takes the
  // record.
  const char* name;
  Bytes bytes;
  // The text the element's field shows once the record is read, in the form kinds() renders it.
  std::string stored;
};

std::vector<BodyRecord> bodyRecords() {
  // STRANS 0x8004 is 32772 in decimal. BGNEXTN's negative value is expected back as -15.
  return {
      {"LAYER", StreamBuilder().int2(rec::LAYER, {7}).bytes(), "7"},
      {"DATATYPE", StreamBuilder().int2(rec::DATATYPE, {8}).bytes(), "8"},
      {"WIDTH", StreamBuilder().int4(rec::WIDTH, {9}).bytes(), "9"},
      {"SNAME", StreamBuilder().text(rec::SNAME, "CELL").bytes(), "CELL"},
      {"COLROW", StreamBuilder().int2(rec::COLROW, {3, 4}).bytes(), "3 4"},
      {"TEXTTYPE", StreamBuilder().int2(rec::TEXTTYPE, {10}).bytes(), "10"},
      {"PRESENTATION", StreamBuilder().bits(rec::PRESENTATION, 0x0005).bytes(), "5"},
      {"STRING", StreamBuilder().text(rec::STRING, "hello").bytes(), "hello"},
      {"STRANS", StreamBuilder().bits(rec::STRANS, 0x8004).bytes(), "32772"},
      {"MAG", StreamBuilder().real8(rec::MAG, {encodeReal8(2.5)}).bytes(), "2.5"},
      {"ANGLE", StreamBuilder().real8(rec::ANGLE, {encodeReal8(90.0)}).bytes(), "90"},
      {"PATHTYPE", StreamBuilder().int2(rec::PATHTYPE, {1}).bytes(), "1"},
      {"NODETYPE", StreamBuilder().int2(rec::NODETYPE, {11}).bytes(), "11"},
      {"PROPATTR", StreamBuilder().int2(rec::PROPATTR, {12}).bytes(), "12"},
      {"PROPVALUE", StreamBuilder().text(rec::PROPVALUE, "pv").bytes(), "pv"},
      {"BOXTYPE", StreamBuilder().int2(rec::BOXTYPE, {13}).bytes(), "13"},
      {"PLEX", StreamBuilder().int4(rec::PLEX, {14}).bytes(), "14"},
      {"EFLAGS", StreamBuilder().bits(rec::EFLAGS, 1).bytes(), "1"},
      {"BGNEXTN", StreamBuilder().int4(rec::BGNEXTN, {-15}).bytes(), "-15"},
      {"ENDEXTN", StreamBuilder().int4(rec::ENDEXTN, {16}).bytes(), "16"},
  };
}

using Fields = std::map<std::string, std::string>;

// An element kind: its start record and, keyed by the record that fills it, every field that a
// body record can fill. A record without an entry is one the kind does not accept.
struct Kind {
  const char* name;
  RecordCode start;
  // Reads the first element of its kind from a structure and renders every field that kind can
  // hold as text.
  std::function<Fields(const GdsStructure&)> fields;
};

// The properties show as their attributes (under PROPATTR) and their values (under PROPVALUE);
// a lone PROPVALUE makes a property of attribute 0, which shows only as its value.
template <class Element>
Fields common(const Element& e) {
  std::string attributes, values;
  for (const GdsProperty& property : e.properties) {
    // Attribute 0 is left out of the attribute list, so a lone PROPVALUE shows only among the
    // values.
    if (property.propattr != 0) attributes += std::to_string(property.propattr) + ";";
    // Values are joined with no separator. For example, properties {5,"a"} and {0,"b"} show as
    // PROPATTR "5" and PROPVALUE "ab".
    values += property.propvalue.str();
  }
  // Drops the trailing ";", so attributes 5 and 6 show as "5;6".
  if (!attributes.empty()) attributes.pop_back();
  return {{"PROPATTR", attributes},
          {"PROPVALUE", values},
          {"PLEX", std::to_string(e.plex)},
          {"EFLAGS", std::to_string(e.elflags)}};
}

Fields with(Fields fields, const Fields& more) {
  // std::map::insert keeps keys that are already present. No kind repeats a key from common(), so
  // every entry is added.
  fields.insert(more.begin(), more.end());
  return fields;
}

const std::vector<Kind>& kinds() {
  // Built once, on the first call, and shared by every test after that.
  static const std::vector<Kind> all = {
      {"BOUNDARY", rec::BOUNDARY,
       [](const GdsStructure& s) {
         // vector::at throws if the import made no boundary.
         const auto& e = s.boundaries.at(0);
         return with(common(e), {{"LAYER", std::to_string(e.layer)},
                                 {"DATATYPE", std::to_string(e.datatype)}});
       }},
      {"PATH", rec::PATH,
       [](const GdsStructure& s) {
         const auto& e = s.paths.at(0);
         return with(common(e), {{"LAYER", std::to_string(e.layer)},
                                 {"DATATYPE", std::to_string(e.datatype)},
                                 {"WIDTH", std::to_string(e.width)},
                                 {"PATHTYPE", std::to_string(e.pathtype)},
                                 {"BGNEXTN", std::to_string(e.bgnextn)},
                                 {"ENDEXTN", std::to_string(e.endextn)}});
       }},
      {"SREF", rec::SREF,
       [](const GdsStructure& s) {
         const auto& e = s.srefs.at(0);
         // SNAME shows the reference's name; MAG and ANGLE are rendered through show().
         return with(common(e), {{"SNAME", e.name.str()},
                                 {"STRANS", std::to_string(e.strans)},
                                 {"MAG", show(e.scale)},
                                 {"ANGLE", show(e.angle)}});
       }},
      {"AREF", rec::AREF,
       [](const GdsStructure& s) {
         const auto& e = s.arefs.at(0);
         return with(common(e),
                     {{"SNAME", e.name.str()},
                      {"COLROW", std::to_string(e.columns) + " " + std::to_string(e.rows)},
                      {"STRANS", std::to_string(e.strans)},
                      {"MAG", show(e.scale)},
                      {"ANGLE", show(e.angle)}});
       }},
      {"TEXT", rec::TEXT,
       [](const GdsStructure& s) {
         const auto& e = s.texts.at(0);
         // TEXT also takes WIDTH and PATHTYPE, but it has no DATATYPE.
         return with(common(e), {{"LAYER", std::to_string(e.layer)},
                                 {"WIDTH", std::to_string(e.width)},
                                 {"TEXTTYPE", std::to_string(e.texttype)},
                                 {"PRESENTATION", std::to_string(e.presentation)},
                                 {"STRING", e.textbody.str()},
                                 {"STRANS", std::to_string(e.strans)},
                                 {"MAG", show(e.scale)},
                                 {"ANGLE", show(e.angle)},
                                 {"PATHTYPE", std::to_string(e.pathtype)}});
       }},
      {"NODE", rec::NODE,
       [](const GdsStructure& s) {
         const auto& e = s.nodes.at(0);
         return with(common(e), {{"LAYER", std::to_string(e.layer)},
                                 {"NODETYPE", std::to_string(e.nodetype)}});
       }},
      {"BOX", rec::BOX,
       [](const GdsStructure& s) {
         const auto& e = s.boxes.at(0);
         return with(common(e),
                     {{"LAYER", std::to_string(e.layer)}, {"BOXTYPE", std::to_string(e.boxtype)}});
       }},
  };
  return all;
}

size_t elementCount(const GdsStructure& s) {
  // Sums all seven element lists, so a record that started a second element or lost the first
  // would show as a count other than one.
  return s.boundaries.size() + s.paths.size() + s.srefs.size() + s.arefs.size() + s.texts.size() +
         s.nodes.size() + s.boxes.size();
}

TEST(ElementRecords, EachKindTakesItsRecordsIntoItsFields) {
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    // The element as it starts: integers 0, scale 1, angle 0, strings empty.
    const Imported bare = importBytes(elementFile(kind.start, StreamBuilder()));
    ASSERT_EQ(bare.lines, readToEnd({}));
    const Fields defaults = kind.fields(holder(bare.library));
    for (const auto& [record, value] : defaults) {
      std::string expected = "0";
      if (record == "MAG") expected = "1";
      if (record == "COLROW") expected = "0 0";
      if (record == "STRING" || record == "PROPVALUE" || record == "PROPATTR") expected = "";
      // elementFile puts SNAME "LEAF" before the body of a reference.
      if (record == "SNAME") expected = "LEAF";
      EXPECT_EQ(value, expected) << record;
    }

    for (const BodyRecord& body : bodyRecords()) {
      SCOPED_TRACE(body.name);
      const Imported imported =
          importBytes(elementFile(kind.start, StreamBuilder().raw(body.bytes)));
      const bool accepted = defaults.count(body.name) != 0;
      // A record the kind does not take leaves the element as it would be without it, and
      // makes the reading damaged.
      EXPECT_EQ(imported.result, accepted ? Status::Ok : Status::Damaged);
      // A refused record is reported at its own position, the body's first record, which bodyAt
      // finds with index 0.
      EXPECT_EQ(imported.lines,
                accepted ? readToEnd({})
                         : readToEnd({kUnrecognized, bodyAt(kind.start, body.bytes)}, kPartly));
      const GdsStructure& structure = holder(imported.library);
      // Exactly one element remains: no body record starts a second one or drops the first.
      EXPECT_EQ(elementCount(structure), 1u);
      Fields expected = defaults;
      // For a reference, the body's SNAME "CELL" overwrites "LEAF".
      if (accepted) expected[body.name] = body.stored;
      EXPECT_EQ(kind.fields(structure), expected);
    }
  }
}

TEST(ElementRecords, ReflectionIsTheTopStransBit) {
  struct Case {
    RecordCode start;
    uint16_t strans;
    bool reflection;
  };
  // 0x8000 sets only the top bit and 0x0001 only the lowest; each is tried for both reference
  // kinds.
  const Case cases[] = {{rec::SREF, 0x8000, true},
                        {rec::SREF, 0x0001, false},
                        {rec::AREF, 0x8000, true},
                        {rec::AREF, 0x0001, false}};
  for (const Case& c : cases) {
    const Imported imported = importBytes(structureOf(StreamBuilder()
                                                          .none(c.start)
                                                          .text(rec::SNAME, "S")
                                                          .bits(rec::STRANS, c.strans)
                                                          .none(rec::ENDEL)));
    const GdsStructure& s = imported.library.structures.at(0);
    const bool reflection =
        c.start == rec::SREF ? s.srefs.at(0).reflection : s.arefs.at(0).reflection;
    // On failure, the start code and STRANS are printed in hexadecimal.
    EXPECT_EQ(reflection, c.reflection) << std::hex << c.start << " " << c.strans;
  }
}

TEST(ElementRecords, PropertiesKeepTheirOrder) {
  // A PROPATTR starts a property; its PROPVALUE fills it; a PROPVALUE without one starts a
  // property of attribute 0.
  const Imported imported = importBytes(structureOf(StreamBuilder()
                                                        .none(rec::NODE)
                                                        .text(rec::PROPVALUE, "lone")
                                                        .int2(rec::PROPATTR, {5})
                                                        .int2(rec::PROPATTR, {6})
                                                        .text(rec::PROPVALUE, "six")
                                                        .int2(rec::PROPATTR, {65535})
                                                        .text(rec::PROPVALUE, "a")
                                                        .text(rec::PROPVALUE, "b")
                                                        .int4(rec::XY, {0, 0})
                                                        .none(rec::ENDEL)));
  EXPECT_EQ(imported.lines, readToEnd({}));
  // Trace: the lone PROPVALUE gives {0,"lone"}. PROPATTR 5 gives {5,""}, which stays empty when
  // PROPATTR 6 starts the next property. "six" fills 6, and 65535 stays 65535. "a" fills that
  // property, so "b", finding it filled, starts {0,"b"}.
  EXPECT_EQ(imported.library.structures.at(0).nodes.at(0).properties,
            (Properties{{0, SharedString("lone")},
                        {5, SharedString()},
                        {6, SharedString("six")},
                        {65535, SharedString("a")},
                        {0, SharedString("b")}}));
}

TEST(ElementRecords, FieldsAreOverwrittenAndNothingCarriesOver) {
  // The first boundary sets PLEX, two properties and LAYER twice. The second has only its start
  // and ENDEL. The third comes from the builder's boundary with an empty XY list.
  const Imported imported = importBytes(structureOf(StreamBuilder()
                                                        .none(rec::BOUNDARY)
                                                        .int4(rec::PLEX, {5})
                                                        .int2(rec::PROPATTR, {1})
                                                        .text(rec::PROPVALUE, "first")
                                                        .int2(rec::PROPATTR, {2})
                                                        .text(rec::PROPVALUE, "second")
                                                        .int2(rec::LAYER, {3})
                                                        .int2(rec::LAYER, {4})
                                                        .none(rec::ENDEL)
                                                        .none(rec::BOUNDARY)
                                                        .none(rec::ENDEL)
                                                        .boundary(9, {})));
  // Neither the bare boundary nor the empty XY list draws a message.
  EXPECT_EQ(imported.lines, readToEnd({}));
  const GdsStructure& s = imported.library.structures.at(0);
  ASSERT_EQ(s.boundaries.size(), 3u);
  EXPECT_EQ(s.boundaries[0].plex, 5);
  EXPECT_EQ(s.boundaries[0].properties,
            (Properties{{1, SharedString("first")}, {2, SharedString("second")}}));
  EXPECT_EQ(s.boundaries[0].layer, 4u);
  // The second boundary starts fresh and takes nothing of the first one's PLEX, properties or
  // layer.
  EXPECT_EQ(s.boundaries[1].plex, 0);
  EXPECT_TRUE(s.boundaries[1].properties.empty());
  EXPECT_EQ(s.boundaries[1].layer, 0u);
  EXPECT_EQ(s.boundaries[2].layer, 9u);  // elements stand in file order
}

// Renders the first element of each kind present as "(x,y)" pairs. An elementFile's S holds a
// single element, so only one kind contributes.
std::string pointsOf(const GdsStructure& s) {
  std::string text;
  auto point = [&text](int32_t x, int32_t y) {
    text += "(" + std::to_string(x) + "," + std::to_string(y) + ")";
  };
  auto list = [&](const Coordinates& xs, const Coordinates& ys) {
    // Unequal x and y counts fail here, and the loop stops at the shorter list.
    EXPECT_EQ(xs.size(), ys.size());
    for (size_t i = 0; i < xs.size() && i < ys.size(); ++i)
      point(xs[i], ys[i]);
  };
  if (!s.boundaries.empty()) list(s.boundaries[0].xCor, s.boundaries[0].yCor);
  if (!s.paths.empty()) list(s.paths[0].xCor, s.paths[0].yCor);
  if (!s.nodes.empty()) list(s.nodes[0].xCor, s.nodes[0].yCor);
  if (!s.boxes.empty()) list(s.boxes[0].xCor, s.boxes[0].yCor);
  // SREF and TEXT hold one point each, so they always render one pair, (0,0) when nothing was
  // stored.
  if (!s.srefs.empty()) point(s.srefs[0].xCor, s.srefs[0].yCor);
  if (!s.texts.empty()) point(s.texts[0].xCor, s.texts[0].yCor);
  if (!s.arefs.empty())
    for (size_t i = 0; i < 6; i += 2)
      point(s.arefs[0].xy[i], s.arefs[0].xy[i + 1]);
  return text;
}

TEST(ElementRecords, XyRules) {
  // Spelled exactly as the importer prints them, since lines are compared whole.
  const std::string uneven = "Error: XY co_ordinates uneven";
  const std::string missing = "Error: Missing X or Y co-ordinate";
  struct Case {
    const char* what;
    RecordCode start;
    std::vector<std::vector<int32_t>> records;
    std::vector<std::string> messages;
    std::string points;
  };
  // Each case gives a kind, its XY records in order, the messages expected for the last of those
  // records, and the points stored in the end.
  const std::vector<Case> cases = {
      {"list records join",
       rec::BOUNDARY,
       {{0, 0, 10, 0}, {10, 10, 0, 10, 0, 0}},
       {},
       "(0,0)(10,0)(10,10)(0,10)(0,0)"},
      {"odd list keeps the earlier points", rec::PATH, {{1, 2}, {3, 4, 5}}, {uneven}, "(1,2)"},
      {"odd list stores nothing", rec::BOX, {{1, 2, 3, 4, 5}}, {uneven}, ""},
      {"empty list changes nothing", rec::NODE, {{}, {7, 8}}, {}, "(7,8)"},
      {"point from the first pair", rec::SREF, {{5, 6, 7, 8}}, {kMorePoints}, "(5,6)"},
      {"odd point stores nothing", rec::SREF, {{5, 6}, {1, 2, 3}}, {missing}, "(5,6)"},
      {"empty point", rec::SREF, {{}}, {kTooFew}, "(0,0)"},
      {"single value", rec::TEXT, {{9}}, {missing}, "(0,0)"},
      {"later point overwrites", rec::TEXT, {{-1, -2}, {3, 4}}, {}, "(3,4)"},
      {"array takes six values",
       rec::AREF,
       {{1, 2, 3, 4, 5, 6, 7, 8}},
       {kMoreArrayPoints},
       "(1,2)(3,4)(5,6)"},
      {"odd array", rec::AREF, {{1, 2, 3, 4, 5}}, {missing}, "(0,0)(0,0)(0,0)"},
      {"array of two", rec::AREF, {{1, 2}}, {kTooFew}, "(0,0)(0,0)(0,0)"},
      {"array of four", rec::AREF, {{1, 2, 3, 4}}, {kTooFew}, "(0,0)(0,0)(0,0)"},
  };
  // For list kinds, the values of several XY records add up, and an odd-length record is refused
  // whole while earlier points stay. For one-point kinds, the last good record wins. An AREF
  // stores nothing from two, four or five values, and stores the first six of eight.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StreamBuilder body;
    for (const auto& values : c.records)
      body.int4(rec::XY, values);
    const Imported imported = importBytes(elementFile(c.start, body));
    // A message is about the last XY record, and makes the reading damaged.
    std::vector<std::string> lines = c.messages;
    EXPECT_EQ(imported.result, lines.empty() ? Status::Ok : Status::Damaged);
    // records.size() - 1 picks the last XY record. For example, "odd point stores nothing" reports
    // the second record, at 262 + 8 + 12 = 282 as record 26.
    if (!lines.empty()) lines.push_back(bodyAt(c.start, body.bytes(), c.records.size() - 1));
    EXPECT_EQ(imported.lines, readToEnd(lines, lines.empty() ? kDone : kPartly));
    EXPECT_EQ(pointsOf(holder(imported.library)), c.points);
  }
}

TEST(Importer, RecordsWithTooFewValuesStoreNothing) {
  struct Case {
    const char* what;
    Bytes file;
    // The position line expected after kTooFew.
    std::string position;
    // True when the field the record would fill still holds its earlier value.
    std::function<bool(const GdsLibrary&)> unchanged;
  };
  // An empty body makes bodyAt return the first body record's position, which is where each short
  // record stands.
  const Bytes empty;
  // Short HEADER, GENERATIONS and UNITS records stand at the library level; the rest go into an
  // elementFile body. UNITS gets one value of the two it needs, and COLROW likewise one of two, so
  // neither stores anything.
  const std::vector<Case> cases = {
      {"HEADER", libraryOf(StreamBuilder().int2(rec::HEADER, {})), at(64, 5),
       [](const GdsLibrary& l) { return l.version == 600; }},
      {"GENERATIONS", libraryOf(StreamBuilder().int2(rec::GENERATIONS, {})), at(64, 5),
       [](const GdsLibrary& l) { return l.generations == 3; }},
      {"UNITS", libraryOf(StreamBuilder().real8(rec::UNITS, {encodeReal8(1.0)})), at(64, 5),
       [](const GdsLibrary& l) { return l.userUnit < 0.01 && l.meterUnit < 1e-8; }},
      {"LAYER", elementFile(rec::BOUNDARY, StreamBuilder().int2(rec::LAYER, {})),
       bodyAt(rec::BOUNDARY, empty),
       [](const GdsLibrary& l) { return holder(l).boundaries.at(0).layer == 0; }},
      {"WIDTH", elementFile(rec::PATH, StreamBuilder().int4(rec::WIDTH, {})),
       bodyAt(rec::PATH, empty),
       [](const GdsLibrary& l) { return holder(l).paths.at(0).width == 0; }},
      {"PLEX", elementFile(rec::NODE, StreamBuilder().int4(rec::PLEX, {})),
       bodyAt(rec::NODE, empty),
       [](const GdsLibrary& l) { return holder(l).nodes.at(0).plex == 0; }},
      {"PROPATTR", elementFile(rec::BOX, StreamBuilder().int2(rec::PROPATTR, {})),
       bodyAt(rec::BOX, empty),
       [](const GdsLibrary& l) { return holder(l).boxes.at(0).properties.empty(); }},
      {"MAG", elementFile(rec::SREF, StreamBuilder().real8(rec::MAG, {})), bodyAt(rec::SREF, empty),
       [](const GdsLibrary& l) { return holder(l).srefs.at(0).scale == 1.0; }},
      {"ANGLE", elementFile(rec::TEXT, StreamBuilder().real8(rec::ANGLE, {})),
       bodyAt(rec::TEXT, empty),
       [](const GdsLibrary& l) { return holder(l).texts.at(0).angle == 0.0; }},
      {"COLROW", elementFile(rec::AREF, StreamBuilder().int2(rec::COLROW, {5})),
       bodyAt(rec::AREF, empty),
       [](const GdsLibrary& l) {
         // Both columns and rows stay 0, since a partly filled COLROW stores neither.
         return holder(l).arefs.at(0).columns == 0 && holder(l).arefs.at(0).rows == 0;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Imported imported = importBytes(c.file);
    EXPECT_EQ(imported.result, Status::Damaged);
    // At the library level such a record ends the reading, as any it cannot take.
    const bool libraryLevel = c.position.find("in structure") == std::string::npos;
    // A short library record stops the reading with no kEndOfLibrary line. A short element record
    // is reported, and the reading goes on to ENDLIB.
    EXPECT_EQ(imported.lines, libraryLevel ? stoppedEarly({kTooFew, c.position})
                                           : readToEnd({kTooFew, c.position}, kPartly));
    EXPECT_TRUE(c.unchanged(imported.library));
  }
}

TEST(Importer, DecodeFailureAtTheLibraryLevelEndsTheReading) {
  // The structure after the refused record is never reached.
  const Imported imported = importBytes(StreamBuilder()
                                            .libraryHeader()
                                            .raw(undecodable())
                                            .beginStructure("A")
                                            .endStructure()
                                            .endLibrary()
                                            .bytes());
  EXPECT_EQ(imported.result, Status::Damaged);
  // The refused record sits right after the header, at byte 64 as record 5.
  EXPECT_EQ(imported.lines, stoppedEarly({kUnreadable, at(64, 5)}));
  EXPECT_TRUE(imported.library.structures.empty());
  EXPECT_EQ(imported.library.name, "lib.db");
  // The empty name is still registered, so the closing steps run after an early stop too.
  EXPECT_EQ(imported.library.structureIndex.at(""), kUnnamedStructurePosition);

  // A data type beyond the table is refused the same way, after its own line.
  const Imported unknown = importBytes(
      StreamBuilder().libraryHeader().raw({0x00, 0x04, 0x03, 0x09}).endLibrary().bytes());
  // Such a record first prints "Unknown data type.", then the same two lines as an undecodable
  // one.
  EXPECT_EQ(unknown.lines, stoppedEarly({"Unknown data type.", kUnreadable, at(64, 5)}));
  EXPECT_EQ(unknown.result, Status::Damaged);
}

// A damaged record is reported once, where it stands, and skipped: the structure or element it
// stands in goes on, so the records after it are neither lost nor reported again.
TEST(Importer, DecodeFailureInsideAStructureIsSkipped) {
  const Imported imported = importBytes(libraryOf(StreamBuilder()
                                                      .beginStructure("A")
                                                      .boundary(1, {0, 0, 10, 10})
                                                      .raw(undecodable())
                                                      .boundary(2, {0, 0, 50, 50})
                                                      .endStructure()
                                                      .beginStructure("C")
                                                      .boundary(3, {0, 0, 1, 1})
                                                      .endStructure()));
  EXPECT_EQ(imported.result, Status::Damaged);
  // 138 is 98 plus the first boundary's 40 bytes. Record 12 follows that boundary's five records,
  // numbered 7 to 11.
  EXPECT_EQ(imported.lines, readToEnd({kUnreadable, at(138, 12, "A")}, kPartly));
  const GdsLibrary& library = imported.library;
  ASSERT_EQ(library.structures.size(), 2u);
  EXPECT_EQ(library.structures[0].name, "A");
  // Both boundaries are kept, and the box (0,0) to (50,50) also covers the one after the refused
  // record.
  EXPECT_EQ(library.structures[0].boundaries.size(), 2u);
  EXPECT_EQ(library.structures[0].bbox, (BoundingBox{0, 0, 50, 50}));
  EXPECT_EQ(library.structures[1].name, "C");
}

TEST(Importer, DecodeFailureInsideAnElementIsSkipped) {
  const Imported imported = importBytes(structureOf(StreamBuilder()
                                                        .none(rec::PATH)
                                                        .int2(rec::LAYER, {3})
                                                        .int4(rec::XY, {0, 0, 8, 0})
                                                        .raw(undecodable())
                                                        .int4(rec::WIDTH, {100})
                                                        .none(rec::ENDEL)
                                                        .boundary(4, {1, 1, 2, 2})));
  EXPECT_EQ(imported.result, Status::Damaged);
  // PATH is at 98, LAYER at 102 and the 20-byte XY at 108, so the refused record stands at 128 as
  // record 10.
  EXPECT_EQ(imported.lines, readToEnd({kUnreadable, at(128, 10, "S")}, kPartly));
  const GdsStructure& s = imported.library.structures.at(0);
  ASSERT_EQ(s.paths.size(), 1u);
  EXPECT_EQ(s.paths[0].layer, 3u);
  // The WIDTH after the refused record still fills the open path, and its ENDEL closes it.
  EXPECT_EQ(s.paths[0].width, 100u);
  EXPECT_EQ(s.paths[0].xCor, (Coordinates{0, 8}));
  ASSERT_EQ(s.boundaries.size(), 1u);
  // The boundary after ENDEL is a separate element, read normally.
  EXPECT_EQ(s.boundaries[0].layer, 4u);
}

// Points whose bytes read as bare record headers (266496 is 00 04 11 00, an ENDEL; 264448 a
// PATH; 263936 an ENDSTR) are points, and a name ending in such bytes is a name.
TEST(Importer, DataThatLooksLikeBareRecordHeadersIsData) {
  // A boundary whose XY holds those values and an AREF whose points hold them. The AREF names B,
  // which is defined only afterwards.
  StreamBuilder file;
  file.beginStructure("A").boundary(1, {0, 0, 266496, 0, 266496, 263936, 0, 0});
  file.none(rec::AREF).text(rec::SNAME, "B").int2(rec::COLROW, {2, 2});
  file.int4(rec::XY, {0, 0, 150, 0, 266496, 264448}).none(rec::ENDEL);
  file.endStructure().beginStructure("B").boundary(2, {0, 0, 5, 0, 5, 5, 0, 0}).endStructure();
  const Imported imported = importBytes(libraryOf(file));
  // Ok with no messages: the values are read as points, and the reference to B, defined later, is
  // accepted.
  EXPECT_EQ(imported.result, Status::Ok);
  EXPECT_EQ(imported.lines, readToEnd({}));
}

// A library holds one structure of a name: a second is reported at its BGNSTR, the first is
// kept, and the import is partial.
TEST(Importer, DuplicateNamesKeepTheFirstAndArePartial) {
  const Imported imported = importBytes(libraryOf(StreamBuilder()
                                                      .beginStructure("A")
                                                      .boundary(1, {0, 0, 1, 1})
                                                      .endStructure()
                                                      .beginStructure("B")
                                                      .endStructure()
                                                      .beginStructure("A")
                                                      .boundary(2, {0, 0, 9, 9})
                                                      .endStructure()));
  EXPECT_EQ(imported.result, Status::Damaged);
  // The second "A" stands at 180 as record 16. The first A took bytes 64 to 142 (records 5 to 12)
  // and B bytes 142 to 180 (13 to 15).
  EXPECT_EQ(imported.lines,
            readToEnd({"Error: Structure \"A\" is defined more than once.", at(180, 16)}, kPartly));
  const GdsLibrary& library = imported.library;
  ASSERT_EQ(library.structures.size(), 2u);
  // Only two structures remain, and the first A, with its layer-1 boundary, is the one kept.
  EXPECT_EQ(library.structures[0].boundaries.at(0).layer, 1u);
  EXPECT_EQ(library.structures[1].name, "B");
}

TEST(Importer, AStructureWithoutStrnameHasTheEmptyName) {
  // The second and third structures have a BGNSTR but no STRNAME, so both carry the empty name,
  // and the third is reported as the duplicate.
  const Bytes bytes = libraryOf(StreamBuilder()
                                    .beginStructure("A")
                                    .endStructure()
                                    .int2(rec::BGNSTR, {1})
                                    .boundary(1, {0, 0, 3, 3})
                                    .endStructure()
                                    .int2(rec::BGNSTR, {2})
                                    .endStructure());
  const Imported imported = importBytes(bytes);
  EXPECT_EQ(imported.lines,
            readToEnd({"Error: Structure \"\" is defined more than once.", at(152, 15)}, kPartly));
  const GdsLibrary& library = imported.library;
  ASSERT_EQ(library.structures.size(), 2u);
  EXPECT_EQ(library.structures[1].name, "");
  EXPECT_EQ(library.structures[1].boundaries.size(), 1u);
  // The structure holds the empty name; the closing steps do not replace its entry.
  EXPECT_EQ(library.structureIndex.at(""), 1);
  EXPECT_EQ(library.structures[1].bbox, (BoundingBox{0, 0, 3, 3}));
}

TEST(Importer, TruncatedInput) {
  // Prefixes built step by step, each extending the one before, so that every case can be cut at a
  // known place.
  const Bytes header = StreamBuilder().libraryHeader().bytes();
  const Bytes openStructure = StreamBuilder().raw(header).beginStructure("A").bytes();
  const Bytes openElement = StreamBuilder()
                                .raw(openStructure)
                                .none(rec::BOUNDARY)
                                .int2(rec::LAYER, {5})
                                .int4(rec::XY, {0, 0, 6, 7})
                                .bytes();
  Bytes cutRecord = StreamBuilder().raw(openElement).int4(rec::XY, {8, 9}).bytes();
  // XY {8,9} takes 12 bytes; cutting 3 leaves its header and only part of its data.
  cutRecord.resize(cutRecord.size() - 3);
  // Records that would close the element, a structure and the library. They are placed after a bad
  // length to show that nothing past it is read.
  const Bytes afterwards = StreamBuilder()
                               .none(rec::ENDEL)
                               .endStructure()
                               .beginStructure("B")
                               .endStructure()
                               .endLibrary()
                               .bytes();

  struct Case {
    const char* what;
    Bytes file;
    std::vector<std::string> lines;  // between the first and the last line
    // The number of structures expected, with A first whenever there is one.
    size_t structures;
    bool boundaryRead;  // structure A holds the boundary on layer 5 through (0, 0), (6, 7)
  };
  // The header ends at byte 64 (4 records); A's BGNSTR and STRNAME end at 98 (6), the open
  // boundary's records at 128 (9).
  const std::vector<Case> cases = {
      {"empty file", {}, {kEndOfFile, at(0, 1)}, 0, false},
      {"one byte", {0x00}, {kEndOfFile, at(0, 1)}, 0, false},
      {"no ENDLIB", header, {kEndOfFile, at(64, 5)}, 0, false},
      {"cut inside a record header",
       StreamBuilder().raw(header).raw({0x00, 0x06, 0x06}).bytes(),
       {kEndOfFile, at(64, 5)},
       0,
       false},
      {"cut inside a library record",
       StreamBuilder().raw(header).raw({0x00, 0x08, 0x02, 0x06, 'L'}).bytes(),
       {kEndOfFile, at(64, 5)},
       0,
       false},
      {"no ENDSTR", openStructure, {kEndOfFile, at(98, 7, "A")}, 1, false},
      {"ENDLIB inside a structure",
       StreamBuilder().raw(openStructure).endLibrary().bytes(),
       {kUnrecognized, at(98, 7, "A"), kEndOfFile, at(102, 8, "A")},
       1,
       false},
      {"no ENDEL", openElement, {kEndOfFile, at(128, 10, "A")}, 1, true},
      {"cut inside an element record", cutRecord, {kEndOfFile, at(128, 10, "A")}, 1, true},
      {"length 2 inside an element",
       StreamBuilder().raw(openElement).raw({0x00, 0x02, 0x11, 0x00}).raw(afterwards).bytes(),
       {kBadLength, at(128, 10, "A")},
       1,
       true},
      {"length 0 at the library level",
       StreamBuilder().raw(header).raw({0x00, 0x00, 0x04, 0x00}).raw(afterwards).bytes(),
       {kBadLength, at(64, 5)},
       0,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Imported imported = importBytes(c.file);
    EXPECT_EQ(imported.result, Status::Damaged);
    // Every case stops early: there is no kEndOfLibrary line, and the outcome is partial.
    EXPECT_EQ(imported.lines, stoppedEarly(c.lines));
    const GdsLibrary& library = imported.library;
    ASSERT_EQ(library.structures.size(), c.structures);
    // The empty-name entry is there after every truncated reading.
    EXPECT_EQ(library.structureIndex.at(""), kUnnamedStructurePosition);
    if (c.structures == 0) continue;
    const GdsStructure& a = library.structures[0];
    EXPECT_EQ(a.name, "A");
    // An open boundary is kept even without its ENDEL, holding what was read before the cut.
    ASSERT_EQ(a.boundaries.size(), c.boundaryRead ? 1u : 0u);
    if (!c.boundaryRead) continue;
    EXPECT_EQ(a.boundaries[0].layer, 5u);
    // The cut XY {8,9} adds nothing, so only (0,0) and (6,7) are stored.
    EXPECT_EQ(a.boundaries[0].xCor, (Coordinates{0, 6}));
    EXPECT_EQ(a.boundaries[0].yCor, (Coordinates{0, 7}));
    EXPECT_EQ(a.bbox, (BoundingBox{0, 0, 6, 7}));  // the boxes are computed all the same
  }
}

}  // namespace
}  // namespace tessel::testing
