/*
 * Encodes a GDS library into stream records: GdsWriter puts each element kind as its records,
 * writeStructures spreads whole structures over threads in batches, and StructureEncoder assembles
 * one structure from parts that may arrive in any kind order. Element records end with
 * writeElementEnd, which flushes the sink when it chooses. Reals go through a per-writer memo, so
 * repeated magnifications and angles reuse their encoded bytes. writeLibrary ties these together:
 * the library header, then structures copied from other files, then the library's own structures
 * and ENDLIB.
 */
#include "export/writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "stream/diagnostics.h"
#include "stream/output_file.h"
#include "stream/parallel.h"

namespace tessel {

namespace {

constexpr size_t kMaxPointsPerRecord = 8191;  // 8191 * 8 + 4 bytes is the longest XY record

// Put as the whole UNITS body only when the units are exactly 0.001 and 1e-9; any other pair is
// encoded value by value.
const uint8_t kFixedUnits[16] = {0x3E, 0x41, 0x89, 0x37, 0x4B, 0xC6, 0xA7, 0xF0,
                                 0x39, 0x44, 0xB8, 0x2F, 0xA0, 0x9B, 0x5A, 0x50};

void writeHeaderOnly(RecordSink& out, RecordCode code) {
  out.putHeader(4, code);
}

// The value is cut to its low 16 bits, so -1 is written as 0xFFFF; the header length 6 is the
// 4-byte header plus the 2-byte value.
void writeShort(RecordSink& out, RecordCode code, int64_t value) {
  out.putHeader(6, code);
  out.put16(static_cast<uint32_t>(value) & 0xFFFF);
}

void writeLong(RecordSink& out, RecordCode code, uint32_t value) {
  out.putHeader(8, code);
  out.put32(value);
}

void writeName(RecordSink& out, RecordCode code, std::string_view name) {
  writeTextRecord(out, code, name);
}

void writePoint(RecordSink& out, int32_t x, int32_t y) {
  out.putHeader(12, rec::XY);
  out.put32(static_cast<uint32_t>(x));
  out.put32(static_cast<uint32_t>(y));
}

// One XY record per 8191 points; the reader joins them back into one list.
void writePointList(RecordSink& out, const Coordinates& xCor, const Coordinates& yCor) {
  // Only as many points as the shorter list holds are written; with none, one XY record with no
  // values is still put, so the element keeps its XY record.
  const size_t count = std::min(xCor.size(), yCor.size());
  if (count == 0) {
    writeIntegerRecord(out, rec::XY, {}, 0);
    return;
  }
  // Example: 20000 points give records of 8191, 8191 and 3618 points, each 4 + 8 * points bytes
  // long.
  for (size_t first = 0; first < count; first += kMaxPointsPerRecord) {
    const size_t points = std::min(kMaxPointsPerRecord, count - first);
    out.putHeader(4 + 8 * points, rec::XY);
    for (size_t i = first; i < first + points; ++i) {
      out.put32(static_cast<uint32_t>(xCor[i]));
      out.put32(static_cast<uint32_t>(yCor[i]));
    }
  }
}

// For references: the STRANS bits as read, with the reflection field in bit 15.
uint16_t referenceStrans(uint16_t strans, bool reflection) {
  // Bit 15 comes from `reflection` alone: strans 0x8004 with reflection false gives 0x0004.
  return static_cast<uint16_t>((strans & 0x7FFF) | (reflection ? 0x8000 : 0));
}

// Counts every element kind; the batching below adds one per structure so an empty structure still
// weighs something.
size_t elementsOf(const GdsStructure& structure) {
  return structure.boundaries.size() + structure.paths.size() + structure.srefs.size() +
         structure.arefs.size() + structure.texts.size() + structure.nodes.size() +
         structure.boxes.size();
}

// Consecutive structures encoded together, about this many elements at a time.
constexpr size_t kBatchElements = size_t{1} << 16;

// One batch of consecutive structures and its bytes.
struct EncodedBatch {
  size_t first = 0;
  size_t last = 0;
  RecordSink sink;
};

// Encodes the structures on every core and writes their bytes to `file` in file order, holding
// only a window of batches in memory. The refusal lines of each batch are printed as its bytes
// are written, so they come out as from one thread.
void writeStructures(const std::vector<GdsStructure>& structures, RecordSink& file) {
  size_t next = 0;
  auto make = [&](EncodedBatch& batch) {
    if (next == structures.size()) return false;
    batch.first = next;
    // A batch closes once its weight reaches kBatchElements, so a structure larger than that makes
    // a batch by itself; two structures of 40000 elements weigh 40001 and 80002 and share one
    // batch.
    for (size_t weight = 0; next < structures.size() && weight < kBatchElements; ++next)
      weight += elementsOf(structures[next]) + 1;
    batch.last = next;
    return true;
  };
  auto encode = [&](EncodedBatch& batch, unsigned) {
    // Lines are kept in the batch's sink rather than printed, so `write` can replay them in file
    // order.
    batch.sink.keepMessages();
    GdsWriter writer(batch.sink);
    for (size_t i = batch.first; i < batch.last; ++i)
      writer.writeStructure(structures[i]);
  };
  auto write = [&](EncodedBatch& batch) {
    MessageSink().replay(batch.sink.messages());
    file.put(batch.sink.bytes());
    // Emptied once written, so the batch holds no bytes already in the file.
    batch.sink.clear();
  };
  size_t total = 0;
  for (const auto& structure : structures)
    total += elementsOf(structure) + 1;
  // Under two batches' worth of elements one thread does it all; otherwise up to twice as many
  // batches as threads are in flight.
  const unsigned threads = total < 2 * kBatchElements ? 1 : workThreads();
  runInOrder<EncodedBatch>(threads, 2 * size_t{threads}, make, encode, write);
}

}  // namespace

// STRANS with its bits as read, then MAG and ANGLE when they carry something.
void GdsWriter::writeTransform(uint16_t strans, double scale, double angle) {
  // STRANS is always written, even when zero; MAG and ANGLE only when they differ from 1 and 0.
  out.putHeader(6, rec::STRANS);
  out.put16(strans);
  if (scale != 1.0) writeReal(rec::MAG, scale);
  if (angle != 0.0) writeReal(rec::ANGLE, angle);
}

// ELFLAGS and PLEX, right after the record that opens the element, when they are set.
void GdsWriter::writeElementFlags(uint16_t elflags, int32_t plex) {
  if (elflags != 0) {
    out.putHeader(6, rec::EFLAGS);
    out.put16(elflags);
  }
  // PLEX is written as its 32-bit pattern, so a negative plex keeps its bits.
  if (plex != 0) writeLong(out, rec::PLEX, static_cast<uint32_t>(plex));
}

// The properties, last before ENDEL, then ENDEL.
void GdsWriter::writeElementEnd(const Properties& properties) {
  for (const GdsProperty& property : properties) {
    writeShort(out, rec::PROPATTR, property.propattr);
    writeName(out, rec::PROPVALUE, property.propvalue);
  }
  writeHeaderOnly(out, rec::ENDEL);
  // Each finished element gives the sink a chance to flush, bounding what it holds.
  out.maybeFlush();
}

void GdsWriter::writeReal(RecordCode code, double value) {
  // Equal values have equal bytes (0 and -0 both give zero bytes), so the bytes of a value met
  // before are reused. The memo is indexed by the low bits of the binary exponent, which tell
  // the usual angles (90, 180, 270) and magnifications apart.
  RealMemo& memo = memoFor(value);
  if (value == memo.value) {
    out.putHeader(kRecordHeaderSize + 8, code);
    out.put64(memo.bytes);
  } else if (writeRealRecord(out, code, {&value, 1}, 1) == 0) {
    memo = {value, encodeReal8(value)};
  }
}

void GdsWriter::writeLibraryHeader(std::string_view name, double userUnit, double meterUnit) {
  out.putHeader(6, rec::HEADER);
  // HEADER carries the stream version 600; UNITS is 20 bytes: the header and two 8-byte reals.
  out.put16(600);
  writeTimestampRecord(out, rec::BGNLIB);
  writeName(out, rec::LIBNAME, name);
  out.putHeader(20, rec::UNITS);
  if (userUnit == 0.001 && meterUnit == 1e-9) {
    out.put(kFixedUnits, sizeof kFixedUnits);
  } else {
    out.put64(encodeReal8Normalized(userUnit));
    out.put64(encodeReal8Normalized(meterUnit));
  }
}

void GdsWriter::writeStructureHeader(const GdsStructure& structure) {
  writeTimestampRecord(out, rec::BGNSTR);
  writeName(out, rec::STRNAME, structure.name);
}

namespace {

// Calls visit(list) with the structure's elements of the kind at `order` in the order structures
// are written in.
template <class Visit>
void visitKind(const GdsStructure& structure, size_t order, Visit&& visit) {
  // kKindsInWrittenOrder maps a position to its kind, and the macro gives one case per kind that
  // hands over that kind's list.
  switch (kKindsInWrittenOrder[order]) {
#define TESSEL_KIND_LIST(name, record, list, written) \
  case k##name##Kind:                                 \
    return visit(structure.list);
    TESSEL_ELEMENT_KINDS(TESSEL_KIND_LIST)
#undef TESSEL_KIND_LIST
  }
}

size_t elementsOf(const GdsStructure& structure, size_t order) {
  size_t count = 0;
  visitKind(structure, order, [&](const auto& list) { count = list.size(); });
  return count;
}

// These overloads let the generic lambda in writeKind pick the right element writer by the list's
// element type.
void write(GdsWriter& writer, const GdsSref& sref) {
  writer.writeSref(sref);
}
void write(GdsWriter& writer, const GdsAref& aref) {
  writer.writeAref(aref);
}
void write(GdsWriter& writer, const GdsBoundary& boundary) {
  writer.writeBoundary(boundary);
}
void write(GdsWriter& writer, const GdsPath& path) {
  writer.writePath(path);
}
void write(GdsWriter& writer, const GdsNode& node) {
  writer.writeNode(node);
}
void write(GdsWriter& writer, const GdsText& text) {
  writer.writeText(text);
}
void write(GdsWriter& writer, const GdsBox& box) {
  writer.writeBox(box);
}

void writeKind(const GdsStructure& structure, size_t order, GdsWriter& writer) {
  visitKind(structure, order, [&](const auto& list) {
    for (const auto& element : list)
      write(writer, element);
  });
}

}  // namespace

// Each position has its own writer, so StructureEncoder can send every kind to a sink of its own
// while writeStructure passes the same writer for all.
void writeElementsByKind(const GdsStructure& structure,
                         const std::array<GdsWriter*, kElementKinds>& writers) {
  for (size_t kind = 0; kind < kElementKinds; ++kind)
    writeKind(structure, kind, *writers[kind]);
}

void GdsWriter::writeStructure(const GdsStructure& structure) {
  writeStructureHeader(structure);
  std::array<GdsWriter*, kElementKinds> writers;
  writers.fill(this);
  writeElementsByKind(structure, writers);
  writeHeaderOnly(out, rec::ENDSTR);
  out.maybeFlush();
}

void GdsWriter::writeSref(const GdsSref& sref) {
  // Millions of references carry nothing but a short name, a transform of reals written before
  // and a point: their records are put at once, with one bounds check.
  constexpr size_t kLongestQuickName = 64;
  const std::string_view name = sref.name.view();
  const RealMemo* scale = sref.scale != 1.0 ? &memoFor(sref.scale) : nullptr;
  const RealMemo* angle = sref.angle != 0.0 ? &memoFor(sref.angle) : nullptr;
  // The quick path needs the memo to already hold this scale and angle; otherwise the slow path's
  // writeReal fills the memo, so the next reference with the same reals goes quick.
  if (sref.elflags == 0 && sref.plex == 0 && sref.properties.empty() &&
      name.size() <= kLongestQuickName && (!scale || scale->value == sref.scale) &&
      (!angle || angle->value == sref.angle)) {
    // An odd name gets one zero byte of padding: a 3-byte name takes 4, making the grab 4 + 8 + 6
    // + 12 + 4 = 34 bytes without MAG or ANGLE.
    const size_t padded = name.size() + name.size() % 2;
    uint8_t* at = out.grab(4 + (4 + padded) + 6 + (scale ? 12 : 0) + (angle ? 12 : 0) + 12 + 4);
    at = storeRecordHeader(at, 4, rec::SREF);
    at = storeRecordHeader(at, 4 + padded, rec::SNAME);
    std::memcpy(at, name.data(), name.size());
    if (padded != name.size()) at[name.size()] = 0;
    at += padded;
    at = storeRecordHeader(at, 6, rec::STRANS);
    at = storeBigEndian16(at, referenceStrans(sref.strans, sref.reflection));
    for (const auto& [memo, code] : {std::pair{scale, rec::MAG}, std::pair{angle, rec::ANGLE}}) {
      if (!memo) continue;
      at = storeRecordHeader(at, 12, code);
      at = storeBigEndian32(at, static_cast<uint32_t>(memo->bytes >> 32));
      at = storeBigEndian32(at, static_cast<uint32_t>(memo->bytes));
    }
    at = storeRecordHeader(at, 12, rec::XY);
    at = storeBigEndian32(at, static_cast<uint32_t>(sref.xCor));
    at = storeBigEndian32(at, static_cast<uint32_t>(sref.yCor));
    storeRecordHeader(at, 4, rec::ENDEL);
    out.maybeFlush();
    return;
  }
  writeHeaderOnly(out, rec::SREF);
  writeElementFlags(sref.elflags, sref.plex);
  writeName(out, rec::SNAME, sref.name);
  writeTransform(referenceStrans(sref.strans, sref.reflection), sref.scale, sref.angle);
  writePoint(out, sref.xCor, sref.yCor);
  writeElementEnd(sref.properties);
}

void GdsWriter::writeAref(const GdsAref& aref) {
  writeHeaderOnly(out, rec::AREF);
  writeElementFlags(aref.elflags, aref.plex);
  writeName(out, rec::SNAME, aref.name);
  writeTransform(referenceStrans(aref.strans, aref.reflection), aref.scale, aref.angle);
  // COLROW is 8 bytes: the header and two 16-bit counts, each cut to its low 16 bits.
  out.putHeader(8, rec::COLROW);
  out.put16(static_cast<uint32_t>(aref.columns) & 0xFFFF);
  out.put16(static_cast<uint32_t>(aref.rows) & 0xFFFF);
  // The header announces 24 bytes of body, so `aref.xy` must give six 32-bit values.
  out.putHeader(28, rec::XY);
  for (int32_t value : aref.xy)
    out.put32(static_cast<uint32_t>(value));
  writeElementEnd(aref.properties);
}

void GdsWriter::writeBoundary(const GdsBoundary& boundary) {
  writeHeaderOnly(out, rec::BOUNDARY);
  writeElementFlags(boundary.elflags, boundary.plex);
  writeShort(out, rec::LAYER, boundary.layer);
  writeShort(out, rec::DATATYPE, boundary.datatype);
  writePointList(out, boundary.xCor, boundary.yCor);
  writeElementEnd(boundary.properties);
}

void GdsWriter::writePath(const GdsPath& path) {
  writeHeaderOnly(out, rec::PATH);
  writeElementFlags(path.elflags, path.plex);
  writeShort(out, rec::LAYER, path.layer);
  writeShort(out, rec::DATATYPE, path.datatype);
  writeShort(out, rec::PATHTYPE, path.pathtype);
  writeLong(out, rec::WIDTH, path.width);
  if (path.pathtype == 4) {  // only this path type has explicit extensions
    writeLong(out, rec::BGNEXTN, static_cast<uint32_t>(path.bgnextn));
    writeLong(out, rec::ENDEXTN, static_cast<uint32_t>(path.endextn));
  }
  writePointList(out, path.xCor, path.yCor);
  writeElementEnd(path.properties);
}

void GdsWriter::writeNode(const GdsNode& node) {
  writeHeaderOnly(out, rec::NODE);
  writeElementFlags(node.elflags, node.plex);
  writeShort(out, rec::LAYER, node.layer);
  writeShort(out, rec::NODETYPE, node.nodetype);
  writePointList(out, node.xCor, node.yCor);
  writeElementEnd(node.properties);
}

void GdsWriter::writeText(const GdsText& text) {
  writeHeaderOnly(out, rec::TEXT);
  writeElementFlags(text.elflags, text.plex);
  writeShort(out, rec::LAYER, text.layer);
  writeShort(out, rec::TEXTTYPE, text.texttype);
  // A text read from a file gets the optional records it was read with, no more and no fewer;
  // one built in code those its values call for.
  const bool asRead = (text.records & text_records::kRead) != 0;
  auto wanted = [&](uint8_t record, bool builtInCode) {
    return asRead ? (text.records & record) != 0 : builtInCode;
  };
  if (wanted(text_records::kPresentation, true))
    writeShort(out, rec::PRESENTATION, text.presentation);
  if (wanted(text_records::kPathtype, text.pathtype != 0))
    writeShort(out, rec::PATHTYPE, text.pathtype);
  if (wanted(text_records::kWidth, true))
    writeLong(out, rec::WIDTH, static_cast<uint32_t>(text.width));
  if (wanted(text_records::kStrans, true)) {
    out.putHeader(6, rec::STRANS);
    out.put16(text.strans);
  }
  if (wanted(text_records::kMag, text.scale != 1.0)) writeReal(rec::MAG, text.scale);
  if (wanted(text_records::kAngle, text.angle != 0.0)) writeReal(rec::ANGLE, text.angle);
  writePoint(out, text.xCor, text.yCor);
  writeName(out, rec::STRING, text.textbody);
  writeElementEnd(text.properties);
}

void GdsWriter::writeBox(const GdsBox& box) {
  writeHeaderOnly(out, rec::BOX);
  writeElementFlags(box.elflags, box.plex);
  writeShort(out, rec::LAYER, box.layer);
  writeShort(out, rec::BOXTYPE, box.boxtype);
  writePointList(out, box.xCor, box.yCor);
  writeElementEnd(box.properties);
}

// Every sink keeps its lines, so `finish` can return them in file order with the bytes.
StructureEncoder::StructureEncoder() {
  header_.keepMessages();
  writers_.reserve(kinds_.size());
  for (RecordSink& kind : kinds_) {
    kind.keepMessages();
    writers_.emplace_back(kind);
  }
}

void StructureEncoder::begin(std::unique_ptr<RecordSink> spare) {
  // A body kept from the previous structure is reused; `spare` is only taken when `finish` handed
  // the body over.
  if (!body_) body_ = spare ? std::move(spare) : std::make_unique<RecordSink>();
  body_->clear();
  body_->keepMessages();
  inOrder_ = true;
  lastKind_ = 0;
  kindEnd_.fill(0);
  messagesEnd_.fill(0);
}

void StructureEncoder::add(const GdsStructure& part) {
  // The lowest kind with elements decides whether the part can still be appended in kind order.
  size_t lowest = 0;
  while (lowest < kElementKinds && elementsOf(part, lowest) == 0)
    ++lowest;
  if (lowest == kElementKinds) return;
  // A part starting below the last kind written would break kind order; e.g. boxes already
  // written, then a part with references, splits the body.
  if (inOrder_ && lowest < lastKind_) splitByKind();
  if (!inOrder_) {
    std::array<GdsWriter*, kElementKinds> writers;
    for (size_t kind = 0; kind < writers.size(); ++kind)
      writers[kind] = &writers_[kind];
    // Once split, every later part goes straight to the per-kind sinks, with no further check.
    writeElementsByKind(part, writers);
    return;
  }
  // A writer for this part alone: it remembers a few reals, nothing that must last.
  GdsWriter writer(*body_);
  for (size_t kind = lowest; kind < kElementKinds; ++kind) {
    if (elementsOf(part, kind) == 0) continue;
    writeKind(part, kind, writer);
    lastKind_ = kind;
    // kindEnd_[k] ends up as the end of everything of kinds up to k; a kind this part lacks keeps
    // the end of the last kind before it.
    for (size_t later = kind; later < kElementKinds; ++later) {
      kindEnd_[later] = body_->bytes().size();
      messagesEnd_[later] = body_->messages().size();
    }
  }
}

// Moves what went straight to the body to the lists of its kinds, for the parts that follow.
void StructureEncoder::splitByKind() {
  for (RecordSink& kind : kinds_)
    kind.clear();
  const std::span<const uint8_t> bytes = body_->bytes();
  const std::string& messages = body_->messages();
  // Consecutive kindEnd_ values slice the body into one piece per kind, some possibly empty; the
  // lines are sliced the same way.
  for (size_t kind = 0, bytesFrom = 0, messagesFrom = 0; kind < kElementKinds; ++kind) {
    kinds_[kind].put(bytes.subspan(bytesFrom, kindEnd_[kind] - bytesFrom));
    kinds_[kind].keepLines(
        std::string_view(messages).substr(messagesFrom, messagesEnd_[kind] - messagesFrom));
    bytesFrom = kindEnd_[kind];
    messagesFrom = messagesEnd_[kind];
  }
  body_->clear();
  inOrder_ = false;
}

void StructureEncoder::finish(const GdsStructure& structure, std::vector<uint8_t>& bytes,
                              std::unique_ptr<RecordSink>& body, std::string& messages) {
  // Below this, the bytes are copied: a small structure leaves the sink to the next one.
  constexpr size_t kSmallestHandedOver = size_t{256} << 10;
  header_.clear();
  // The header is written fresh for each structure, so its lines come first in `messages`.
  GdsWriter(header_).writeStructureHeader(structure);
  messages = header_.messages();
  if (inOrder_) {
    messages += body_->messages();
  } else {
    // The split case appends the kinds in order after the body was cleared, so the body ends in
    // the same kind order as the in-order case.
    for (const RecordSink& kind : kinds_) {
      body_->put(kind.bytes());
      messages += kind.messages();
    }
  }
  writeHeaderOnly(*body_, rec::ENDSTR);
  bytes.assign(header_.bytes().begin(), header_.bytes().end());
  body = nullptr;
  // Handed over, the body goes to the caller and `bytes` holds only the header: the structure is
  // `bytes` followed by the body's bytes, and `begin` then needs a spare or a new sink.
  if (body_->bytes().size() >= kSmallestHandedOver) {
    body = std::move(body_);
  } else {
    bytes.insert(bytes.end(), body_->bytes().begin(), body_->bytes().end());
  }
}

// One set for the whole process: a name copied by any copyStructures call is skipped by every
// later one, and nothing here clears it.
std::unordered_set<std::string>& copiedStructureNames() {
  static std::unordered_set<std::string> names;
  return names;
}

Status writeLibrary(const GdsLibrary& library, const std::string& fileName) {
  OutputFile file;
  if (!file.open(fileName)) {
    sayCannotWrite(fileName);
    return Status::WriteFailed;
  }
  RecordSink sink = file.compressor() ? RecordSink(*file.compressor()) : RecordSink(file.fd());
  // Writeback of an existing file's replacement is started early.
  if (file.replacesExisting()) sink.startWritebackEarly();
  GdsWriter writer(sink);
  writer.writeLibraryHeader(library.name, library.userUnit, library.meterUnit);
  Status result = Status::Ok;
  // A source that fails to copy makes the result worse but does not stop the output; its
  // structures are closed off by copyStructures.
  for (const auto& source : library.sourceFiles)
    result = worse(result, writer.copyStructures(source));
  writeStructures(library.structures, sink);
  writeHeaderOnly(sink, rec::ENDLIB);
  // Only a failed flush or commit abandons the file; the returned status otherwise reflects the
  // copies alone.
  if (!sink.flush() || !file.commit()) {
    file.abandon();
    sayCannotWrite(fileName);
    return Status::WriteFailed;
  }
  sayQuoted(LineKind::Progress, "Creating ", fileName, " done.");
  return result;
}

}  // namespace tessel
