// The records of references, paths and boundaries are read straight from their bytes in their
// common shapes; every shape, common or not, must give the fields and the lines the general
// decoder gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hierarchy/bounding_box.h"
#include "import/record_feed.h"
#include "import/structure_cutter.h"
#include "import/structure_parser.h"
#include "model/part_outline.h"
#include "stream/byte_source.h"
#include "support/model_compare.h"
#include "support/support.h"

namespace tessel::testing {
namespace {

struct Parsed {
  GdsStructure structure;
  std::string lines;
};

// Reads one structure holding `body`, with or without the shortcuts, into `structure` or, given
// `parts`, part after part (with `outline`, as an outline); returns its lines.
std::string read(const Bytes& body, bool shortcuts, GdsStructure& structure,
                 const StructurePart* parts = nullptr, PartOutline* outline = nullptr) {
  const Bytes bytes = StreamBuilder().beginStructure("S").raw(body).endStructure().bytes();
  BytesFeed feed(bytes, RecordPosition{0, 1}, ReadStatus::End);
  StructureParser parser;
  parser.useShortcuts(shortcuts);
  std::string lines;
  MessageSink out(lines);
  parser.readStructure(feed, out, structure, nullptr, parts, outline);
  return lines;
}

Parsed parse(const Bytes& body, bool shortcuts) {
  Parsed parsed;
  parsed.lines = read(body, shortcuts, parsed.structure);
  return parsed;
}

// What work that only sums elements up sees of a structure's SREFs, boundaries and paths, read
// as an outline.
struct PlacedRead {
  std::string name;
  int32_t x, y;
  double scale, angle;
  bool reflection;
};
struct OutlineRead {
  std::vector<PlacedRead> srefs;
  std::vector<ShapeOutline> shapes;
  std::string lines;
};
OutlineRead parseOutline(const Bytes& body, bool shortcuts) {
  OutlineRead outlined;
  PartOutline outline;
  const StructurePart parts = [&](GdsStructure& part, bool) {
    EXPECT_TRUE(part.srefs.empty() && part.boundaries.empty() && part.paths.empty());
    for (const PlacedSref& sref : outline.srefs)
      outlined.srefs.push_back({sref.nameSize > kShortName
                                    ? std::string(outline.longName(sref))
                                    : unpackName(sref.nameWords, sref.nameSize),
                                sref.xCor, sref.yCor, sref.scale, sref.angle, sref.reflection});
    outlined.shapes.insert(outlined.shapes.end(), outline.shapes.begin(), outline.shapes.end());
  };
  GdsStructure structure;
  outlined.lines = read(body, shortcuts, structure, &parts, &outline);
  return outlined;
}

// The outline of a boundary or a path as the element read whole gives it.
template <class Element>
void expectOutlineOf(const ShapeOutline& shape, const Element& element) {
  EXPECT_EQ(shape.layer, element.layer);
  EXPECT_EQ(shape.datatype, element.datatype);
  EXPECT_EQ(shape.points, element.xCor.size());
  BoundingBox box{};
  if (pointListBox(element.xCor, element.yCor, box)) {
    EXPECT_EQ(shape.box, box);
  }
}

// A record of `code` with `payload` as its bytes, whatever their count.
Bytes record(RecordCode code, const Bytes& payload) {
  // Sized up front: growing a four-byte vector by insert trips a false
  // array-bounds warning in GCC 12's optimised build.
  Bytes bytes(payload.size() + 4);
  bytes[0] = static_cast<uint8_t>((payload.size() + 4) >> 8);
  bytes[1] = static_cast<uint8_t>(payload.size() + 4);
  bytes[2] = static_cast<uint8_t>(code >> 8);
  bytes[3] = static_cast<uint8_t>(code);
  std::copy(payload.begin(), payload.end(), bytes.begin() + 4);
  return bytes;
}

// Elements of every shape the shortcuts take or leave to the decoder.
struct Case {
  const char* what;
  RecordCode start;
  std::vector<Bytes> records;
};
std::vector<Case> elementCases() {
  const Bytes two = {0x41, 0x20, 0, 0, 0, 0, 0, 0};  // 2.0
  const Bytes ninety = {0x42, 0x5A, 0, 0, 0, 0, 0, 0};
  return {
      {"SREF in its common shape",
       rec::SREF,
       {record(rec::SNAME, {'A', 'B', 'C', 0}), record(rec::STRANS, {0x80, 0x06}),
        record(rec::MAG, two), record(rec::ANGLE, ninety),
        record(rec::XY, {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFE})}},
      {"SREF with a name of NULs inside", rec::SREF, {record(rec::SNAME, {'A', 0, 'B', 0, 0, 0})}},
      {"SREF with a name not padded", rec::SREF, {record(rec::SNAME, {'A', 'B'})}},
      {"SREF with a name of NULs only", rec::SREF, {record(rec::SNAME, {0, 0})}},
      {"SREF with an empty name and no XY", rec::SREF, {record(rec::SNAME, {})}},
      {"SREF with STRANS of four bytes", rec::SREF, {record(rec::STRANS, {0x80, 0, 1, 2})}},
      {"SREF with STRANS of one byte", rec::SREF, {record(rec::STRANS, {0x80})}},
      {"SREF with two magnifications",
       rec::SREF,
       {record(rec::MAG, {0x41, 0x20, 0, 0, 0, 0, 0, 0, 0x41, 0x30, 0, 0, 0, 0, 0, 0})}},
      {"SREF with a short angle", rec::SREF, {record(rec::ANGLE, {0x42, 0x5A, 0, 0})}},
      {"SREF with no angle value", rec::SREF, {record(rec::ANGLE, {})}},
      {"SREF with four coordinates",
       rec::SREF,
       {record(rec::XY, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4})}},
      {"SREF with one coordinate", rec::SREF, {record(rec::XY, {0, 0, 0, 1})}},
      {"SREF with XY of five bytes", rec::SREF, {record(rec::XY, {0, 0, 0, 1, 2})}},
      {"SREF with PLEX, ELFLAGS and a property",
       rec::SREF,
       {record(rec::EFLAGS, {0, 1}), record(rec::PLEX, {0, 0, 0, 9}), record(rec::PROPATTR, {0, 5}),
        record(rec::PROPVALUE, {'v', 0})}},
      {"SREF with a name of 32 bytes", rec::SREF, {record(rec::SNAME, Bytes(32, 'n'))}},
      {"SREF with a name of 33 bytes", rec::SREF, {record(rec::SNAME, Bytes(33, 'n'))}},
      {"SREF with a long name of NULs inside",
       rec::SREF,
       {record(rec::SNAME, {'a', 0,   'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k',
                            'l', 'm', 'n', 'o', 'p', 'q', 'r', 's', 't', 'u', 'v', 'w',
                            'x', 'y', 'z', '0', '1', '2', '3', '4', '5', 0})}},
      {"SREF with a long name and a short one after it",
       rec::SREF,
       {record(rec::SNAME, Bytes(40, 'L')), record(rec::SNAME, {'s', 'h', 'o', 'r', 't', 0})}},

      {"BOUNDARY in its common shape",
       rec::BOUNDARY,
       {record(rec::LAYER, {0, 7}), record(rec::DATATYPE, {0xFF, 0xFF}),
        record(rec::XY, {0, 0, 0, 1, 0, 0, 0, 2, 0x80, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF})}},
      {"BOUNDARY with two layers", rec::BOUNDARY, {record(rec::LAYER, {0, 7, 0, 8})}},
      {"BOUNDARY with an empty layer", rec::BOUNDARY, {record(rec::LAYER, {})}},
      {"BOUNDARY with an odd layer", rec::BOUNDARY, {record(rec::LAYER, {0, 7, 1})}},
      {"BOUNDARY with an odd XY",
       rec::BOUNDARY,
       {record(rec::XY, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3})}},
      {"BOUNDARY with two XY records",
       rec::BOUNDARY,
       {record(rec::XY, {0, 0, 0, 1, 0, 0, 0, 2}), record(rec::XY, {})}},
      {"BOUNDARY with an XY of six bytes", rec::BOUNDARY, {record(rec::XY, {0, 0, 0, 1, 0, 0})}},
      {"BOUNDARY with datatype of four bytes",
       rec::BOUNDARY,
       {record(rec::DATATYPE, {0, 1, 0, 2})}},
      {"PATH in its common shape",
       rec::PATH,
       {record(rec::LAYER, {0, 3}), record(rec::DATATYPE, {0, 4}), record(rec::PATHTYPE, {0, 4}),
        record(rec::WIDTH, {0xFF, 0xFF, 0xFF, 0xF6}), record(rec::BGNEXTN, {0, 0, 0, 5}),
        record(rec::XY, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4})}},
      {"PATH of two XY records and a property",
       rec::PATH,
       {record(rec::XY, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4}),
        record(rec::PROPATTR, {0, 5}), record(rec::PROPVALUE, {'v', 0}),
        record(rec::XY, {0xFF, 0xFF, 0xFF, 0xFB, 0, 0, 0, 9})}},
      {"PATH with a width of eight bytes",
       rec::PATH,
       {record(rec::WIDTH, {0, 0, 0, 1, 0, 0, 0, 2})}},
      {"PATH with an empty width", rec::PATH, {record(rec::WIDTH, {})}},
      {"PATH with a path type of four bytes", rec::PATH, {record(rec::PATHTYPE, {0, 1, 0, 2})}},
      {"PATH with a record of another kind", rec::PATH, {record(rec::SNAME, {'X', 0})}},
      {"PATH with a record that cannot be decoded",
       rec::PATH,
       {record(0x0F04, {0, 0, 0, 1}), record(rec::LAYER, {0, 9})}},
  };
}

Bytes elementBytes(const Case& c) {
  StreamBuilder body;
  body.none(c.start);
  for (const Bytes& bytes : c.records)
    body.raw(bytes);
  body.none(rec::ENDEL);
  return body.bytes();
}

TEST(StructureParser, ShortcutsGiveWhatTheDecoderGives) {
  for (const Case& c : elementCases()) {
    SCOPED_TRACE(c.what);
    StreamBuilder body;
    body.raw(elementBytes(c));
    const Parsed quick = parse(body.bytes(), true);
    const Parsed decoded = parse(body.bytes(), false);
    EXPECT_EQ(quick.lines, decoded.lines);
    GdsLibrary a, b;
    a.structures.push_back(quick.structure);
    b.structures.push_back(decoded.structure);
    EXPECT_EQ(firstRoundTripDifference(a, b), "");
    EXPECT_EQ(quick.structure.srefs.size() + quick.structure.boundaries.size() +
                  quick.structure.paths.size(),
              1u);
    // As an outline, an element holds what the work needs of it, as decoding gives it, either
    // way.
    for (const bool shortcuts : {true, false}) {
      const OutlineRead outline = parseOutline(body.bytes(), shortcuts);
      EXPECT_EQ(outline.lines, decoded.lines);
      if (c.start == rec::SREF) {
        ASSERT_EQ(outline.srefs.size(), 1u);
        const PlacedRead& placed = outline.srefs[0];
        const GdsSref& sref = decoded.structure.srefs[0];
        EXPECT_EQ(placed.name, sref.name.view());
        EXPECT_EQ(placed.x, sref.xCor);
        EXPECT_EQ(placed.y, sref.yCor);
        EXPECT_EQ(placed.scale, sref.scale);
        EXPECT_EQ(placed.angle, sref.angle);
        EXPECT_EQ(placed.reflection, sref.reflection);
      } else {
        ASSERT_EQ(outline.shapes.size(), 1u);
        const ShapeOutline& shape = outline.shapes[0];
        EXPECT_EQ(shape.path, c.start == rec::PATH);
        if (shape.path) {
          expectOutlineOf(shape, decoded.structure.paths[0]);
          EXPECT_EQ(shape.width, decoded.structure.paths[0].width);
        } else {
          expectOutlineOf(shape, decoded.structure.boundaries[0]);
        }
      }
    }
  }
}

// Names of every length a packed name takes, with and without a NUL byte anywhere, each at the
// end of an allocation of its own size, so that a read past it is caught under a sanitizer.
TEST(StructureParser, NamesArePackedByteForByte) {
  for (size_t size = 0; size <= kShortName; ++size) {
    for (size_t nul = 0; nul <= size; ++nul) {  // `size` stands for none
      SCOPED_TRACE(::testing::Message() << size << " bytes, NUL at " << nul);
      std::vector<char> text(size);
      for (size_t i = 0; i < size; ++i)
        text[i] = i == nul ? '\0' : static_cast<char>(1 + (37 * i + 11) % 255);
      NameWords expected{};
      for (size_t i = 0; i < size; ++i)
        expected[i / 8] |= uint64_t{static_cast<uint8_t>(text[i])} << (8 * (i % 8));
      NameWords words;
      const bool packed = packName({text.data(), size}, words);
      EXPECT_EQ(packed, nul == size);
      if (!packed) continue;
      EXPECT_EQ(words, expected);
      EXPECT_EQ(unpackName(words, size), std::string(text.data(), size));
    }
  }
}

// Read in parts, a structure hands over the same elements as read whole: the point lists taken
// over from earlier parts hold nothing of the elements they came from. Two structures in a row,
// so the second starts with the lists the first left, of every length up to 80 points.
TEST(StructureParser, PartsHoldWhatTheWholeHolds) {
  StreamBuilder body;
  for (int i = 0; i < 5000; ++i) {
    std::vector<int32_t> xy;
    const int points = 1 + (i * 7) % 80;
    for (int p = 0; p < points; ++p) {
      xy.push_back(i + p);
      xy.push_back(-i - 2 * p);
    }
    if (i % 3 == 0)
      body.none(rec::PATH)
          .int2(rec::LAYER, {i % 7})
          .int2(rec::DATATYPE, {0})
          .int4(rec::XY, xy)
          .none(rec::ENDEL);
    else
      body.boundary(i % 5, xy);
  }
  const Bytes one = StreamBuilder().beginStructure("S").raw(body.bytes()).endStructure().bytes();
  Bytes two = one;
  two.insert(two.end(), one.begin(), one.end());

  const Parsed whole = parse(body.bytes(), true);
  StructureParser parser;
  BytesFeed feed(two, RecordPosition{0, 1}, ReadStatus::End);
  std::string lines;
  MessageSink out(lines);
  for (int copy = 0; copy < 2; ++copy) {
    SCOPED_TRACE(copy);
    GdsStructure joined;
    const StructurePart parts = [&](GdsStructure& part, bool) {
      joined.boundaries.insert(joined.boundaries.end(), part.boundaries.begin(),
                               part.boundaries.end());
      joined.paths.insert(joined.paths.end(), part.paths.begin(), part.paths.end());
    };
    GdsStructure structure;
    parser.readStructure(feed, out, structure, nullptr, &parts);
    EXPECT_TRUE(lines.empty());
    ASSERT_EQ(joined.boundaries.size(), whole.structure.boundaries.size());
    ASSERT_EQ(joined.paths.size(), whole.structure.paths.size());
    for (size_t i = 0; i < joined.boundaries.size(); ++i) {
      EXPECT_EQ(joined.boundaries[i].xCor, whole.structure.boundaries[i].xCor) << i;
      EXPECT_EQ(joined.boundaries[i].yCor, whole.structure.boundaries[i].yCor) << i;
    }
    for (size_t i = 0; i < joined.paths.size(); ++i) {
      EXPECT_EQ(joined.paths[i].xCor, whole.structure.paths[i].xCor) << i;
      EXPECT_EQ(joined.paths[i].yCor, whole.structure.paths[i].yCor) << i;
    }
  }
}

// A structure read as it lies in the reader's buffer, framed as the parser walks it, gives what
// the same structure cut out of the file first gives: the same elements, lines, status and the
// reader left at the same record, across the buffer's refills, whether the file is whole, ends
// anywhere or has a record whose length breaks the framing.
struct FromReader {
  ReadStatus status = ReadStatus::Record;
  std::string lines;
  std::vector<PlacedRead> srefs;
  std::vector<ShapeOutline> shapes;
  size_t others = 0;  // elements of other kinds
  RecordPosition after;
  ReadStatus nextStatus = ReadStatus::Record;
  RecordCode nextCode = 0;
};

FromReader readFromReader(const Bytes& file, bool inPlace) {
  MemorySource source(file);
  RecordReader reader(source, 0);  // the smallest buffer there is
  FromReader read;
  RecordView record;
  while (reader.next(record) == ReadStatus::Record && record.code() != rec::BGNSTR) {
  }
  StructureParser parser;
  MessageSink out(read.lines);
  PartOutline outline;
  const StructurePart parts = [&](GdsStructure& part, bool) {
    for (const PlacedSref& sref : outline.srefs)
      read.srefs.push_back({sref.nameSize > kShortName ? std::string(outline.longName(sref))
                                                       : unpackName(sref.nameWords, sref.nameSize),
                            sref.xCor, sref.yCor, sref.scale, sref.angle, sref.reflection});
    read.shapes.insert(read.shapes.end(), outline.shapes.begin(), outline.shapes.end());
    read.others += part.arefs.size() + part.texts.size() + part.nodes.size() + part.boxes.size();
  };
  GdsStructure structure;
  if (inPlace) {
    read.status = readStructureInPlace(reader, parser, out, structure, &parts, &outline);
  } else {
    std::vector<uint8_t> cutSoFar(record.bytes, record.bytes + record.length);
    StructureCut cut;
    cut.bytes = record.length;
    read.status = readStructureInParts(reader, cutSoFar, reader.lastPosition(), cut, parser, out,
                                       structure, &parts, &outline);
  }
  read.after = reader.nextPosition();
  read.nextStatus = reader.next(record);
  if (read.nextStatus == ReadStatus::Record) read.nextCode = record.code();
  return read;
}

void expectSameRead(const FromReader& inPlace, const FromReader& cut) {
  EXPECT_EQ(inPlace.status, cut.status);
  EXPECT_EQ(inPlace.lines, cut.lines);
  ASSERT_EQ(inPlace.srefs.size(), cut.srefs.size());
  for (size_t i = 0; i < cut.srefs.size(); ++i) {
    const PlacedRead& a = inPlace.srefs[i];
    const PlacedRead& b = cut.srefs[i];
    EXPECT_TRUE(a.name == b.name && a.x == b.x && a.y == b.y && a.scale == b.scale &&
                a.angle == b.angle && a.reflection == b.reflection)
        << "reference " << i;
  }
  ASSERT_EQ(inPlace.shapes.size(), cut.shapes.size());
  for (size_t i = 0; i < cut.shapes.size(); ++i) {
    const ShapeOutline& a = inPlace.shapes[i];
    const ShapeOutline& b = cut.shapes[i];
    EXPECT_TRUE(a.box == b.box && a.points == b.points && a.layer == b.layer &&
                a.datatype == b.datatype && a.width == b.width && a.path == b.path)
        << "shape " << i;
  }
  EXPECT_EQ(inPlace.others, cut.others);
  EXPECT_EQ(inPlace.after.offset, cut.after.offset);
  EXPECT_EQ(inPlace.after.number, cut.after.number);
  EXPECT_EQ(inPlace.nextStatus, cut.nextStatus);
  EXPECT_EQ(inPlace.nextCode, cut.nextCode);
}

TEST(StructureParser, ReadInPlaceGivesWhatTheCutGives) {
  StreamBuilder body;
  const std::vector<Case> cases = elementCases();
  for (int copy = 0; copy < 340; ++copy) {
    for (const Case& c : cases)
      body.raw(elementBytes(c));
    body.none(rec::TEXT).int2(rec::LAYER, {1}).int4(rec::XY, {copy, 0}).text(rec::STRING, "t");
    body.none(rec::ENDEL).raw({0x00, 0x06, 0x0D, 0x04, 0x00, 0x01});  // cannot be decoded
  }
  const Bytes file = StreamBuilder()
                         .libraryHeader()
                         .beginStructure("S")
                         .raw(body.bytes())
                         .endStructure()
                         .beginStructure("T")
                         .endStructure()
                         .endLibrary()
                         .bytes();
  ASSERT_GT(file.size(), size_t{4} * 65535 + 4096);  // past the reader's second refill

  {
    SCOPED_TRACE("whole");
    const FromReader cut = readFromReader(file, false);
    EXPECT_EQ(cut.status, ReadStatus::Record);
    EXPECT_EQ(cut.nextCode, rec::BGNSTR);
    expectSameRead(readFromReader(file, true), cut);
  }
  // Records spread over the structure, those around the reader's first refills among them.
  std::vector<size_t> records;
  for (size_t at = 0; at + 4 <= file.size();) {
    if (!records.empty() || (file[at + 2] << 8 | file[at + 3]) == rec::BGNSTR)
      records.push_back(at);
    at += size_t{file[at]} << 8 | file[at + 1];
  }
  records.erase(records.begin());  // the BGNSTR itself
  std::vector<size_t> chosen;
  for (size_t i = 0; i < records.size(); i += std::max<size_t>(1, records.size() / 24))
    chosen.push_back(records[i]);
  for (const size_t edge : {size_t{2} * 65535, size_t{4} * 65535})
    for (size_t i = 0; i + 1 < records.size(); ++i)
      if (records[i + 1] >= edge - 64 && records[i] <= edge + 64) chosen.push_back(records[i]);
  for (const size_t at : chosen) {
    for (const int damage : {0, 1, 2, 3}) {
      SCOPED_TRACE(::testing::Message() << "record at " << at << ", damage " << damage);
      Bytes damaged = file;
      switch (damage) {
        case 0:  // the file ends inside the record
          damaged.resize(at + 3);
          break;
        case 1:  // a length too short for the record's own header
          damaged[at] = 0;
          damaged[at + 1] = 2;
          break;
        case 2:  // a length that runs on into the records after it
          damaged[at] = 0x7F;
          break;
        default:  // the file ends right before the record
          damaged.resize(at);
          break;
      }
      expectSameRead(readFromReader(damaged, true), readFromReader(damaged, false));
    }
  }
}

}  // namespace
}  // namespace tessel::testing
