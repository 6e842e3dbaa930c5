#include "import/structure_parser.h"

#include <algorithm>
#include <cassert>
#include <type_traits>
#include <utility>

#include "stream/decode.h"
#include "stream/structure_mark.h"

namespace tessel {

namespace {

// A structure read in parts (for work that keeps no structure) is handed over every this many
// elements: the lists then stay in the core's cache, where filling and reading them again costs
// far less than in memory.
constexpr size_t kPartElements = size_t{1} << 10;

RecordCode codeAt(const uint8_t* record) {
  return (RecordCode{record[2]} << 8) | record[3];
}
// The values as decodeRecord gives them: 2-byte integers unsigned, 4-byte ones signed.
int32_t int2At(const uint8_t* record) {
  return static_cast<int32_t>(readBigEndian(record, 4, 2));
}
int32_t int4At(const uint8_t* record, size_t index) {
  return static_cast<int32_t>(readBigEndian(record, static_cast<long>(4 + 4 * index), 4));
}

// Joins `points` points, the i-th given by pointAt(i, x, y), to a list element's lists.
template <class Element, class PointAt>
void takePoints(Element& element, size_t points, PointAt&& pointAt) {
  element.xCor.reserve(element.xCor.size() + points);
  element.yCor.reserve(element.yCor.size() + points);
  for (size_t i = 0; i < points; ++i) {
    int32_t x, y;
    pointAt(i, x, y);
    element.xCor.push_back(x);
    element.yCor.push_back(y);
  }
}

// Joins them to a shape's box instead.
template <class PointAt>
[[gnu::always_inline]] inline void takePoints(ShapeOutline& shape, size_t points,
                                              PointAt&& pointAt) {
  if (points == 0) return;
  if (shape.keptPoints) {
    std::vector<int32_t>& kept = *shape.keptPoints;
    const size_t at = kept.size();
    kept.resize(at + 2 * points);
    for (size_t i = 0; i < points; ++i)
      pointAt(i, kept[at + 2 * i], kept[at + 2 * i + 1]);
  }
  int32_t minX, minY, maxX, maxY;
  size_t first = 0;
  if (shape.points == 0) {
    pointAt(0, minX, minY);
    maxX = minX;
    maxY = minY;
    first = 1;
  } else {
    minX = shape.box[0];
    minY = shape.box[1];
    maxX = shape.box[2];
    maxY = shape.box[3];
  }
  for (size_t i = first; i < points; ++i) {
    int32_t x, y;
    pointAt(i, x, y);
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
  }
  shape.box = {minX, minY, maxX, maxY};
  shape.points += points;
}

}  // namespace

ReadStatus StructureParser::step(RecordFeed& feed, MessageSink& out) {
  positions_ = &feed;
  RecordView record;
  const ReadStatus status = feed.next(record);
  if (status != ReadStatus::Record) {
    out.report(readStatusMessage(status), feed.nextPosition(), where());
    damaged_ = true;
    return status;
  }
  if (!decodeRecord(record.span(), code_, bits_, ints_, reals_, text_, &out)) {
    report("Error: Unable to read GDS file.", out);
    return ReadStatus::Undecodable;
  }
  // Read as it stands, a record of a size its type never has would have taken in the records
  // after it, or left its end to be read as the next record: it marks nothing and fills nothing.
  if (const int size = sizeAgainstType(record.bytes, record.length); size != 0) {
    report(size < 0 ? "Error: Record has too few values." : "Error: Record has too many values.",
           out);
    return ReadStatus::Undecodable;
  }
  if (holdsRecords(record.bytes, record.length)) {
    report("Error: Record holds the records after it.", out);
    return ReadStatus::Undecodable;
  }
  return ReadStatus::Record;
}

// Every record reported is damage: the element or structure it stands in is not read as the
// file holds it, so the reading is not whole.
void StructureParser::report(std::string_view message, MessageSink& out) {
  out.report(message, positions_->lastPosition(), where());
  damaged_ = true;
}

void StructureParser::reportUnkept(MessageSink& out) {
  out.report("Error: Unrecognized record.", positions_->lastPosition(), where());
}

void StructureParser::reportUnrecognized(MessageSink& out) {
  // A defined record where it is not taken is, in real files, a damaged one too: a flipped bit
  // turns an XY into a record of another data type, or a length makes the reading land inside
  // another element.
  report("Error: Unrecognized record.", out);
}

bool StructureParser::hasValues(size_t present, size_t count, MessageSink& out) {
  if (present >= count) return true;
  report("Error: Record has too few values.", out);
  return false;
}

bool StructureParser::firstInt(int32_t& field, MessageSink& out) {
  if (!hasValues(ints_.size(), 1, out)) return false;
  field = ints_[0];
  return true;
}

bool StructureParser::firstInt(uint32_t& field) {
  if (!hasValues(ints_.size(), 1)) return false;
  field = static_cast<uint32_t>(ints_[0]);
  return true;
}

bool StructureParser::firstReal(double& field) {
  if (!hasValues(reals_.size(), 1)) return false;
  field = reals_[0];
  return true;
}

// The structure named in the lines about damaged records: the one being read, once named.
std::optional<std::string_view> StructureParser::where() const {
  if (inStructure_ && named_) return std::string_view(structure_->name);
  return std::nullopt;
}

ReadStatus StructureParser::readStructure(BytesFeed& feed, MessageSink& out,
                                          GdsStructure& structure, const ElementCounts* counts,
                                          const StructurePart* parts, PartOutline* outline) {
  feed_ = &feed;
  out_ = &out;
  parts_ = parts;
  outline_ = parts ? outline : nullptr;
  elementsHeld_ = 0;
  // The lists keep their storage from the structure read into them before.
  structure_ = &structure;
  structure.name.clear();
  structure.level = 0;
  structure.bbox = {};
  structure.bgnstr.clear();
  clearElements(structure);
  inStructure_ = true;
  named_ = false;
  if (counts) {
    // Read in parts, a list never holds more than a part's elements.
    auto reserve = [&](auto& list, size_t kind) {
      const size_t count = (*counts)[kind];
      list.reserve(parts ? std::min(count, kPartElements) : count);
    };
    reserve(structure_->boundaries, kBoundaryKind);
    reserve(structure_->paths, kPathKind);
    if (outline_)
      reserve(outline_->srefs, kSrefKind);
    else
      reserve(structure_->srefs, kSrefKind);
    reserve(structure_->arefs, kArefKind);
    reserve(structure_->texts, kTextKind);
    reserve(structure_->nodes, kNodeKind);
    reserve(structure_->boxes, kBoxKind);
  }
  ReadStatus result = step(feed, out);  // BGNSTR: the caller has seen it decode
  assert(result == ReadStatus::Record && code_ == rec::BGNSTR);
  structure_->bgnstr.assign(ints_.begin(), ints_.end());
  bool open = result == ReadStatus::Record;
  while (open) {
    // The record opening an element holds nothing: taken where it lies, it needs no decoding.
    if (const uint8_t* bytes = shortcuts_ ? feed.peek() : nullptr;
        bytes != nullptr && readBigEndian(bytes, 0, 2) == kRecordHeaderSize &&
        isElementStart(codeAt(bytes))) {
      feed.advance(kRecordHeaderSize);
      code_ = codeAt(bytes);
      result = readElementOf(code_);
      if (stopsReading(result)) open = false;
      continue;
    }
    result = step(feed, out);
    if (stopsReading(result)) break;
    // A record that cannot be decoded was reported where it stands and ends nothing; the
    // structure goes on with the next one, so the records after it are not reported again.
    const bool decoded = result != ReadStatus::Undecodable;
    switch (structureMark(code_, false, [decoded] { return decoded; })) {
      case StructureMark::ClosesStructure:
        open = false;
        break;
      case StructureMark::OpensElement:
        result = readElementOf(code_);
        break;
      case StructureMark::Inside:
      case StructureMark::ClosesElement:
        if (result == ReadStatus::Undecodable) break;
        if (code_ == rec::STRNAME) {
          structure_->name = text_;
          named_ = true;
        } else {
          reportUnrecognized(out);
        }
        break;
    }
    if (stopsReading(result)) open = false;
  }
  if (parts_) (*parts_)(structure, true);
  inStructure_ = false;
  parts_ = nullptr;
  outline_ = nullptr;
  return result;
}

// Reads the element that the record just read opens.
ReadStatus StructureParser::readElementOf(RecordCode code) {
  switch (code) {
    case rec::BOUNDARY:
      return readBoundary();
    case rec::PATH:
      return readPath();
    case rec::SREF:
      return readSref();
    case rec::AREF:
      return readAref();
    case rec::TEXT:
      return readText();
    case rec::NODE:
      return readNode();
    default:
      return readBox();
  }
}

// A list longer than this is let go rather than kept for another element.
constexpr size_t kLargestSparePoints = 64;

void StructureParser::keepCoordinates(Coordinates& list) {
  if (list.capacity() == 0 || list.capacity() > kLargestSparePoints ||
      spareCoordinates_.size() >= 4 * kPartElements)
    return;
  list.clear();
  spareCoordinates_.push_back(std::move(list));
}

Coordinates StructureParser::spareCoordinates() {
  if (spareCoordinates_.empty()) return {};
  Coordinates list = std::move(spareCoordinates_.back());
  spareCoordinates_.pop_back();
  return list;
}

void StructureParser::clearElements(GdsStructure& structure) {
  for (GdsBoundary& boundary : structure.boundaries) {
    keepCoordinates(boundary.xCor);
    keepCoordinates(boundary.yCor);
  }
  for (GdsPath& path : structure.paths) {
    keepCoordinates(path.xCor);
    keepCoordinates(path.yCor);
  }
  // Most structures hold a few references, which the destructors let go of as cheaply.
  if (structure.srefs.size() + structure.arefs.size() > 16) {
    const auto nameOf = [](auto& reference) -> SharedString& { return reference.name; };
    SharedString::releaseAll(structure.srefs, nameOf);
    SharedString::releaseAll(structure.arefs, nameOf);
  }
  structure.boundaries.clear();
  structure.paths.clear();
  structure.srefs.clear();
  structure.arefs.clear();
  structure.texts.clear();
  structure.nodes.clear();
  structure.boxes.clear();
  if (outline_) outline_->clear();
}

// Hands the elements read so far to the part receiver once there are enough of them.
void StructureParser::handOverPart() {
  if (!parts_ || ++elementsHeld_ < kPartElements) return;
  (*parts_)(*structure_, false);
  clearElements(*structure_);
  elementsHeld_ = 0;
}

// Reads an element's records up to ENDEL. `accept` stores a record the kind takes and
// returns false for one it does not. The result is Record after ENDEL.
template <class Accept>
ReadStatus StructureParser::readElement(Accept&& accept) {
  return readElement([](const uint8_t*, size_t) { return Shortcut::NotTaken; }, accept);
}

// As above, but first offers each record lying in the feed's bytes to `quick(bytes, length)`,
// which may store a well-formed record of the most common shapes straight from its bytes,
// exactly as decoding it would. Millions of references and paths take this way. `quick` never
// takes a record whose length field is below the header's size: read in place from a reader's
// buffer, such a record is broken framing, which the feed reports.
template <class Quick, class Accept>
ReadStatus StructureParser::readElement(Quick&& quick, Accept&& accept) {
  propertyOpen_ = false;
  for (;;) {
    if (shortcuts_) {
      // A cursor of its own, in a register, rather than the feed's, which every store to the
      // element might change as far as the compiler knows.
      const std::span<const uint8_t> bytes = feed_->inMemory();
      const uint8_t* at = bytes.data();
      const uint8_t* const end = at + bytes.size();
      uint64_t records = 0;
      size_t lastLength = 0;
      Shortcut taken = Shortcut::NotTaken;
      while (at < end) {
        const size_t length = readBigEndian(at, 0, 2);
        taken = quick(at, length);
        if (taken == Shortcut::NotTaken) break;
        at += length;
        ++records;
        lastLength = length;
        if (taken == Shortcut::EndOfElement) break;
      }
      if (records > 0) feed_->advance(static_cast<size_t>(at - bytes.data()), records, lastLength);
      if (taken == Shortcut::EndOfElement) return ReadStatus::Record;
    }
    const ReadStatus result = step();
    if (stopsReading(result)) return result;
    // A damaged record (reported) is skipped: the rest of the element still belongs to it.
    if (result == ReadStatus::Undecodable) continue;
    if (structureMark(code_, true, [] { return true; }) == StructureMark::ClosesElement)
      return ReadStatus::Record;
    if (!accept()) reportUnrecognized(*out_);
  }
}

// PLEX, ELFLAGS and the properties, which every kind takes. A PROPATTR starts a property,
// whose value stays empty until its PROPVALUE; a PROPVALUE without one starts a property of
// attribute 0.
template <class Element>
bool StructureParser::acceptCommon(Element& element) {
  switch (code_) {
    case rec::PLEX:
      firstInt(element.plex);
      return true;
    case rec::EFLAGS:
      element.elflags = bits_;
      return true;
    case rec::PROPATTR: {
      uint32_t attribute = 0;
      if (!firstInt(attribute)) return true;
      element.properties.push_back({attribute, SharedString()});
      propertyOpen_ = true;
      return true;
    }
    case rec::PROPVALUE:
      if (!propertyOpen_) element.properties.emplace_back();
      element.properties.back().propvalue = intern();
      propertyOpen_ = false;
      return true;
    default:
      return false;
  }
}

template <class Element>
void StructureParser::listXY(Element& element) {
  if (ints_.size() % 2 != 0) {
    report("Error: XY co_ordinates uneven", *out_);
    return;
  }
  takePoints(element, ints_.size() / 2, [&](size_t i, int32_t& x, int32_t& y) {
    x = ints_[2 * i];
    y = ints_[2 * i + 1];
  });
}

bool StructureParser::evenValues() {
  if (ints_.size() % 2 == 0) return true;
  report("Error: Missing X or Y co-ordinate", *out_);
  return false;
}

// An SREF or a TEXT stands at one point; an XY of more points is damaged (a length that grew
// over the records after it, say), and only its first point is taken.
void StructureParser::pointXY(int32_t& x, int32_t& y) {
  if (!evenValues() || !hasValues(ints_.size(), 2)) return;
  x = ints_[0];
  y = ints_[1];
  if (ints_.size() > 2) report("Error: XY holds more than one point.", *out_);
}

template <class Reference>
bool StructureParser::acceptReference(Reference& reference) {
  switch (code_) {
    case rec::SNAME:
      reference.name = intern();
      return true;
    case rec::STRANS:
      reference.strans = bits_;
      reference.reflection = (bits_ & 0x8000) != 0;
      return true;
    case rec::MAG:
      firstReal(reference.scale);
      return true;
    case rec::ANGLE:
      firstReal(reference.angle);
      return true;
    default:
      return acceptCommon(reference);
  }
}

template <class Element>
bool StructureParser::acceptListElement(Element& element) {
  switch (code_) {
    case rec::LAYER:
      firstInt(element.layer);
      return true;
    case rec::XY:
      listXY(element);
      return true;
    default:
      // What the outline of a shape does not keep is read as for any element, and let go.
      if constexpr (std::is_same_v<Element, ShapeOutline>)
        return acceptCommon(outlineRest_);
      else
        return acceptCommon(element);
  }
}

// The shortcuts every element with a point list shares: ENDEL, LAYER with one value, and XY
// with whole points.
template <class Element>
StructureParser::Shortcut StructureParser::quickListElement(Element& element, const uint8_t* record,
                                                            size_t length) {
  switch (codeAt(record)) {
    case rec::ENDEL:
      if (length != kRecordHeaderSize) break;
      return Shortcut::EndOfElement;
    case rec::LAYER:
      if (length != 6) break;
      element.layer = static_cast<uint32_t>(int2At(record));
      return Shortcut::Taken;
    case rec::XY: {
      if (length < kRecordHeaderSize || (length - kRecordHeaderSize) % 8 != 0 ||
          holdsRecords(record, length))
        break;
      takePoints(element, (length - kRecordHeaderSize) / 8, [&](size_t i, int32_t& x, int32_t& y) {
        x = int4At(record, 2 * i);
        y = int4At(record, 2 * i + 1);
      });
      return Shortcut::Taken;
    }
    default:
      break;
  }
  return Shortcut::NotTaken;
}

// A boundary or a path: into the outline when there is one, else into the structure's `list`,
// with point lists taken over from elements handed on before.
template <class Element, class ReadInto>
ReadStatus StructureParser::readShape(std::vector<Element>& list, bool path, ReadInto&& readInto) {
  ReadStatus result;
  if (outline_) {
    outlineRest_.properties.clear();
    ShapeOutline& shape = outline_->shapes.emplace_back();
    shape.path = path;
    if (path && outline_->pathPoints) {
      shape.firstPoint = outline_->points.size() / 2;
      shape.keptPoints = &outline_->points;
    }
    result = readInto(shape);
    shape.keptPoints = nullptr;
  } else {
    Element element;
    element.xCor = spareCoordinates();
    element.yCor = spareCoordinates();
    result = readInto(element);
    list.push_back(std::move(element));
  }
  handOverPart();
  return result;
}

ReadStatus StructureParser::readBoundary() {
  return readShape(structure_->boundaries, false,
                   [this](auto& boundary) { return readBoundaryInto(boundary); });
}

// Reads a BOUNDARY into a GdsBoundary or, for work that only sums elements up, its outline.
template <class Boundary>
ReadStatus StructureParser::readBoundaryInto(Boundary& boundary) {
  auto quick = [&](const uint8_t* record, size_t length) {
    if (codeAt(record) == rec::DATATYPE && length == 6) {
      boundary.datatype = int2At(record);
      return Shortcut::Taken;
    }
    return quickListElement(boundary, record, length);
  };
  return readElement(quick, [&] {
    if (code_ == rec::DATATYPE) return firstInt(boundary.datatype), true;
    return acceptListElement(boundary);
  });
}

ReadStatus StructureParser::readPath() {
  return readShape(structure_->paths, true, [this](auto& path) { return readPathInto(path); });
}

// Reads a PATH into a GdsPath or, for work that only sums elements up, its outline, which keeps
// its width, type and extensions of the path's own fields.
template <class Path>
ReadStatus StructureParser::readPathInto(Path& path) {
  auto pathtype = [&]() -> int32_t& { return path.pathtype; };
  auto quick = [&](const uint8_t* record, size_t length) {
    switch (codeAt(record)) {
      case rec::DATATYPE:
        if (length != 6) break;
        path.datatype = int2At(record);
        return Shortcut::Taken;
      case rec::PATHTYPE:
        if (length != 6) break;
        pathtype() = int2At(record);
        return Shortcut::Taken;
      case rec::WIDTH:
        if (length != 8) break;
        path.width = static_cast<uint32_t>(int4At(record, 0));
        return Shortcut::Taken;
      default:
        return quickListElement(path, record, length);
    }
    return Shortcut::NotTaken;
  };
  return readElement(quick, [&] {
    switch (code_) {
      case rec::DATATYPE:
        return firstInt(path.datatype), true;
      case rec::WIDTH:
        return firstInt(path.width), true;
      case rec::PATHTYPE:
        return firstInt(pathtype()), true;
      case rec::BGNEXTN:
        return firstInt(path.bgnextn), true;
      case rec::ENDEXTN:
        return firstInt(path.endextn), true;
      default:
        return acceptListElement(path);
    }
  });
}

ReadStatus StructureParser::readNode() {
  GdsNode node;
  const ReadStatus result = readElement([&] {
    if (code_ == rec::NODETYPE) return firstInt(node.nodetype), true;
    return acceptListElement(node);
  });
  structure_->nodes.push_back(std::move(node));
  handOverPart();
  return result;
}

ReadStatus StructureParser::readBox() {
  GdsBox box;
  const ReadStatus result = readElement([&] {
    if (code_ == rec::BOXTYPE) return firstInt(box.boxtype), true;
    return acceptListElement(box);
  });
  structure_->boxes.push_back(std::move(box));
  handOverPart();
  return result;
}

// The shared text of a string record's payload, without its NUL bytes. A name padded with one
// NUL, or with none, is looked up where it lies.
SharedString StructureParser::internText(const uint8_t* record, size_t length) {
  std::string_view text(reinterpret_cast<const char*>(record) + kRecordHeaderSize,
                        length - kRecordHeaderSize);
  if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  if (SharedString handle; interned_.internWithoutNul(text, handle)) return handle;
  text_.clear();
  appendText({record + kRecordHeaderSize, length - kRecordHeaderSize}, text_);
  return intern();
}

// A placed SREF's name, from a string record's payload or a decoded text, without its NUL bytes.
// Millions of short names take the first way, inline.
inline void StructureParser::placeName(PlacedSref& sref, std::string_view text) {
  if (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  if (sref.nameSize <= kShortName && text.size() <= kShortName && packName(text, sref.nameWords)) {
    sref.nameSize = static_cast<uint32_t>(text.size());
    return;
  }
  placeLongName(sref, text);
}

// A name too long to pack, one with a NUL byte inside, or one after a long one.
void StructureParser::placeLongName(PlacedSref& sref, std::string_view text) {
  std::string& names = outline_->longNames;
  // A later SNAME replaces the name: a long one before it is the last of the names.
  if (sref.nameSize > kShortName) names.resize(sref.nameWords[0]);
  const size_t at = names.size();
  appendText({reinterpret_cast<const uint8_t*>(text.data()), text.size()}, names);
  const size_t size = names.size() - at;
  if (size <= kShortName) {  // short once its NUL bytes are gone
    packName({names.data() + at, size}, sref.nameWords);
    names.resize(at);
  } else {
    sref.nameWords[0] = at;
  }
  sref.nameSize = static_cast<uint32_t>(size);
}

// Reads a SREF into a GdsSref or, for work that only sums SREFs up, a PlacedSref.
template <class Sref>
ReadStatus StructureParser::readSrefInto(Sref& sref) {
  constexpr bool placed = std::is_same_v<Sref, PlacedSref>;
  auto quick = [&](const uint8_t* record, size_t length) {
    switch (codeAt(record)) {
      case rec::ENDEL:
        if (length != kRecordHeaderSize) break;
        return Shortcut::EndOfElement;
      case rec::SNAME:
        if (length < kRecordHeaderSize || holdsRecords(record, length)) break;
        if constexpr (placed)
          placeName(sref, {reinterpret_cast<const char*>(record) + kRecordHeaderSize,
                           length - kRecordHeaderSize});
        else
          sref.name = internText(record, length);
        return Shortcut::Taken;
      case rec::STRANS: {
        if (length != 6) break;
        const auto strans = static_cast<uint16_t>(readBigEndian(record, 4, 2));
        if constexpr (!placed) sref.strans = strans;
        sref.reflection = (strans & 0x8000) != 0;
        return Shortcut::Taken;
      }
      case rec::MAG:
        if (length != 12) break;
        sref.scale = decodeReal8(record + kRecordHeaderSize);
        return Shortcut::Taken;
      case rec::ANGLE:
        if (length != 12) break;
        sref.angle = decodeReal8(record + kRecordHeaderSize);
        return Shortcut::Taken;
      case rec::XY:
        if (length != 12) break;
        sref.xCor = int4At(record, 0);
        sref.yCor = int4At(record, 1);
        return Shortcut::Taken;
      default:
        break;
    }
    return Shortcut::NotTaken;
  };
  return readElement(quick, [&] {
    if (code_ == rec::XY) return pointXY(sref.xCor, sref.yCor), true;
    if constexpr (placed) {
      switch (code_) {
        case rec::SNAME:
          placeName(sref, text_);
          return true;
        case rec::STRANS:
          sref.reflection = (bits_ & 0x8000) != 0;
          return true;
        case rec::MAG:
          firstReal(sref.scale);
          return true;
        case rec::ANGLE:
          firstReal(sref.angle);
          return true;
        default:
          // What the work does not sum up is read as for any SREF, and let go.
          return acceptCommon(outlineRest_);
      }
    } else {
      return acceptReference(sref);
    }
  });
}

ReadStatus StructureParser::readSref() {
  // Read in place: millions of references are not moved once more.
  if (outline_) outlineRest_.properties.clear();
  const ReadStatus result = outline_ ? readSrefInto(outline_->srefs.emplace_back())
                                     : readSrefInto(structure_->srefs.emplace_back());
  handOverPart();
  return result;
}

ReadStatus StructureParser::readAref() {
  GdsAref aref;
  const ReadStatus result = readElement([&] {
    switch (code_) {
      case rec::COLROW:
        if (hasValues(ints_.size(), 2)) {
          aref.columns = ints_[0];
          aref.rows = ints_[1];
        }
        return true;
      case rec::XY:
        if (evenValues() && hasValues(ints_.size(), 6)) {
          for (size_t i = 0; i < 6; ++i)
            aref.xy[i] = ints_[i];
          if (ints_.size() > 6) report("Error: XY holds more than three points.", *out_);
        }
        return true;
      default:
        return acceptReference(aref);
    }
  });
  structure_->arefs.push_back(std::move(aref));
  handOverPart();
  return result;
}

ReadStatus StructureParser::readText() {
  using namespace text_records;
  GdsText text;
  text.records = kRead;
  const ReadStatus result = readElement([&] {
    switch (code_) {
      case rec::LAYER:
        return firstInt(text.layer), true;
      case rec::WIDTH:
        if (firstInt(text.width)) text.records |= kWidth;
        return true;
      case rec::XY:
        return pointXY(text.xCor, text.yCor), true;
      case rec::TEXTTYPE:
        return firstInt(text.texttype), true;
      case rec::PRESENTATION:
        text.presentation = bits_;
        text.records |= kPresentation;
        return true;
      case rec::STRING:
        text.textbody = intern();
        return true;
      case rec::STRANS:
        text.strans = bits_;
        text.records |= kStrans;
        return true;
      case rec::MAG:
        if (firstReal(text.scale)) text.records |= kMag;
        return true;
      case rec::ANGLE:
        if (firstReal(text.angle)) text.records |= kAngle;
        return true;
      case rec::PATHTYPE:
        if (firstInt(text.pathtype)) text.records |= kPathtype;
        return true;
      default:
        return acceptCommon(text);
    }
  });
  structure_->texts.push_back(std::move(text));
  handOverPart();
  return result;
}

}  // namespace tessel
