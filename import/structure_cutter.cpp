/*
 * Cuts a structure's records from the reader by their headers alone, counting the bytes taken and
 * the elements opened by kind, and stops after ENDSTR or once the byte limit is reached. The two
 * cutStructure overloads differ only in where each run goes: copied onto a vector, or added to
 * HeldRecords. readStructureInParts feeds the parser one cut chunk at a time, reusing one vector.
 * readStructureInPlace lets the parser walk the reader's own buffer, and the reader is told how
 * far records were handed out before it reads on and at the end.
 */
#include "import/structure_cutter.h"

#include "stream/structure_mark.h"
#include "stream/decode.h"

namespace tessel {

namespace {

template <class Keep>
ReadStatus cutInto(RecordReader& reader, StructureCut& cut, size_t limit, Keep&& keep) {
  auto visit = [&](const RecordView& record) {
    // The check comes before counting, so the record that crosses the limit is still taken: bytes
    // may exceed limit by one record.
    if (cut.ended || cut.bytes >= limit) return Walk::Stop;
    cut.bytes += record.length;
    const RecordCode code = record.code();
    // Deferred, so a record is checked for soundness only if structureMark calls this.
    const auto decodable = [&] { return isSoundMark(record.bytes, record.length); };
    switch (structureMark(code, cut.inElement, decodable)) {
      case StructureMark::ClosesStructure:
        cut.ended = true;
        return Walk::TakeAndStop;
      case StructureMark::OpensElement:
        cut.inElement = true;
        ++cut.counts[static_cast<size_t>(elementKind(code))];
        break;
      case StructureMark::ClosesElement:
        cut.inElement = false;
        break;
      case StructureMark::Inside:
        break;
    }
    return Walk::Take;
  };
  return reader.walk(visit, keep);
}

}  // namespace

ReadStatus cutStructure(RecordReader& reader, StructureCut& cut, std::vector<uint8_t>& into,
                        size_t limit) {
  return cutInto(reader, cut, limit, [&](std::span<const uint8_t> run) {
    into.insert(into.end(), run.begin(), run.end());
  });
}

ReadStatus cutStructure(RecordReader& reader, StructureCut& cut, HeldRecords& into, size_t limit) {
  return cutInto(reader, cut, limit, [&](std::span<const uint8_t> run) { into.add(reader, run); });
}

ReadStatus readStructureInParts(RecordReader& reader, std::vector<uint8_t>& bytes,
                                RecordPosition start, StructureCut& cut, StructureParser& parser,
                                MessageSink& out, GdsStructure& structure,
                                const StructurePart* parts, PartOutline* outline) {
  constexpr size_t kPartBytes = size_t{4} << 20;
  ReadStatus ended = ReadStatus::Record;
  auto more = [&](std::span<const uint8_t>& next) {
    if (ended != ReadStatus::Record) return ended;
    if (cut.ended) return ReadStatus::End;  // the parser has seen the structure's end
    bytes.clear();
    // Reset so that each part is limited to kPartBytes of its own, while counts and inElement
    // carry over.
    cut.bytes = 0;
    ended = cutStructure(reader, cut, bytes, kPartBytes);
    // An empty cut with a Record status still ends the feed.
    if (bytes.empty()) return ended == ReadStatus::Record ? ReadStatus::End : ended;
    next = bytes;
    return ReadStatus::Record;
  };
  BytesFeed feed(bytes, start, ReadStatus::End, more);
  parser.readStructure(feed, out, structure, nullptr, parts, outline);
  return ended;
}

ReadStatus readStructureInPlace(RecordReader& reader, StructureParser& parser, MessageSink& out,
                                GdsStructure& structure, const StructurePart* parts,
                                PartOutline* outline) {
  // Set just below, once the feed exists; `more` only runs from inside readStructure, after that.
  BytesFeed* feed = nullptr;
  auto more = [&](std::span<const uint8_t>& bytes) {
    reader.handOutTo(feed->lastPosition(), feed->nextPosition());
    return reader.readOn(bytes);
  };
  BytesFeed inPlace = BytesFeed::unframed(reader.fromLastRecord(), reader.lastPosition(), more);
  feed = &inPlace;
  const ReadStatus result = parser.readStructure(inPlace, out, structure, nullptr, parts, outline);
  reader.handOutTo(inPlace.lastPosition(), inPlace.nextPosition());
  // Results that do not stop reading, such as Undecodable, are given back as Record.
  return stopsReading(result) ? result : ReadStatus::Record;
}

}  // namespace tessel
