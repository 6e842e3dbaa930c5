// Decoding one record's payload into its values.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "stream/console.h"
#include "stream/diagnostics.h"
#include "stream/record.h"

namespace tessel {

// Defined here so the readers' record loops can inline them.

// The value of the 8-byte real at `bytes`.
inline double decodeReal8(const uint8_t* bytes) {
  const bool negative = (bytes[0] & 0x80) != 0;
  const int exponent = bytes[0] & 0x7F;
  const uint64_t mantissa = readBigEndian64(bytes, 1, 7);
  const double fraction = static_cast<double>(mantissa) * 1.3877787807814457e-17;  // 2^-56
  // Scaling by a power of two is exact: the same value as exp2(4 * (exponent - 64)) * fraction,
  // and as ldexp gives, without its call. The power, from 2^-256 to 2^252, and every product
  // with a fraction of 56 bits are normal numbers.
  const double scale = std::bit_cast<double>(uint64_t(1023 + 4 * (exponent - 64)) << 52);
  const double value = fraction * scale;
  return negative ? -value : value;
}

// Appends the payload bytes to `text`, dropping every NUL byte.
inline void appendText(std::span<const uint8_t> payload, std::string& text) {
  const uint8_t* p = payload.data();
  const uint8_t* end = p + payload.size();
  while (p < end) {
    const void* nul = std::memchr(p, 0, static_cast<size_t>(end - p));
    const uint8_t* stop = nul ? static_cast<const uint8_t*>(nul) : end;
    text.append(reinterpret_cast<const char*>(p), static_cast<size_t>(stop - p));
    p = stop + (nul ? 1 : 0);
  }
}

namespace decoding {

// What a payload must be for its data type to decode: a whole number of values (its length a
// multiple of mask + 1) and at least `least` bytes; a data type that does not decode asks for
// more bytes than any record holds. One table lookup, not a branch per data type: the readers
// ask this of every record.
struct PayloadRule {
  uint32_t mask = 0;
  uint32_t least = kMaxRecordLength + 1;
};

constexpr std::array<PayloadRule, 256> buildPayloadRules() {
  std::array<PayloadRule, 256> rules{};
  rules[dtype::NONE] = {0, 0};
  rules[dtype::ASCII] = {0, 0};
  rules[dtype::BITS] = {0, 2};
  rules[dtype::INT2] = {1, 0};
  rules[dtype::INT4] = {3, 0};
  rules[dtype::REAL8] = {7, 0};
  return rules;
}

inline constexpr std::array<PayloadRule, 256> kPayloadRules = buildPayloadRules();

// The one payload size a record type has in GDSII when it carries its own data type (LAYER
// always one 2-byte integer, ENDEL nothing); -1 for a type whose size varies or that is not
// defined. A record of such a type and any other size is damaged: read as it stands it has
// swallowed the records after it, or left its last bytes to be read as the next record.
struct FixedPayload {
  int dataType = -1;
  int size = -1;
  bool upTo = false;  // the size is the most it holds: BGNLIB and BGNSTR, whose dates may be short
};

constexpr std::array<FixedPayload, 256> buildFixedPayloads() {
  std::array<FixedPayload, 256> sizes{};
  auto fix = [&](RecordCode code, int size) { sizes[code >> 8] = {code & 0xFF, size}; };
  fix(rec::HEADER, 2);
  sizes[rec::BGNLIB >> 8] = {rec::BGNLIB & 0xFF, 24, true};
  fix(rec::UNITS, 16);
  fix(rec::ENDLIB, 0);
  sizes[rec::BGNSTR >> 8] = {rec::BGNSTR & 0xFF, 24, true};
  fix(rec::ENDSTR, 0);
#define TESSEL_KIND_START(name, record, list, written) fix(rec::record, 0);
  TESSEL_ELEMENT_KINDS(TESSEL_KIND_START)
#undef TESSEL_KIND_START
  fix(rec::LAYER, 2);
  fix(rec::DATATYPE, 2);
  fix(rec::WIDTH, 4);
  fix(rec::ENDEL, 0);
  fix(rec::COLROW, 4);
  fix(0x1400, 0);  // TEXTNODE
  fix(rec::TEXTTYPE, 2);
  fix(rec::PRESENTATION, 2);
  fix(rec::STRANS, 2);
  fix(rec::MAG, 8);
  fix(rec::ANGLE, 8);
  fix(rec::PATHTYPE, 2);
  fix(rec::GENERATIONS, 2);
  fix(rec::EFLAGS, 2);
  fix(rec::NODETYPE, 2);
  fix(rec::PROPATTR, 2);
  fix(rec::BOXTYPE, 2);
  fix(rec::PLEX, 4);
  fix(rec::BGNEXTN, 4);
  fix(rec::ENDEXTN, 4);
  fix(0x3202, 2);   // TAPENUM
  fix(0x3302, 12);  // TAPECODE
  fix(0x3401, 2);   // STRCLASS
  fix(0x3602, 2);   // FORMAT
  fix(0x3800, 0);   // ENDMASKS
  fix(0x3902, 2);   // LIBDIRSIZE
  return sizes;
}

inline constexpr std::array<FixedPayload, 256> kFixedPayloads = buildFixedPayloads();

}  // namespace decoding

// True when decodeRecord would decode the whole record of `length` bytes at `record`: what a
// record holds can be told from its header alone.
inline bool isDecodable(const uint8_t* record, size_t length) {
  const decoding::PayloadRule& rule = decoding::kPayloadRules[record[3]];
  const size_t payload = length - kRecordHeaderSize;
  return (payload & rule.mask) == 0 && payload >= rule.least;
}

// How the record of `length` bytes at `record` stands against the size its type has in GDSII
// (decoding::kFixedPayloads): 0 when it has that size (or its type's size varies), -1 when it is
// shorter, 1 when longer. The dump shows a record of any size as it stands; the readers of a
// library take one of another size for damaged.
inline int sizeAgainstType(const uint8_t* record, size_t length) {
  const decoding::FixedPayload& fixed = decoding::kFixedPayloads[record[2]];
  if (fixed.dataType != record[3]) return 0;
  const size_t payload = length - kRecordHeaderSize;
  const size_t size = static_cast<size_t>(fixed.size);
  if (payload > size) return 1;
  return payload == size || fixed.upTo ? 0 : -1;
}

inline bool hasItsSize(const uint8_t* record, size_t length) {
  return sizeAgainstType(record, length) == 0;
}

// What the readers of a library take for a whole record: it decodes, at a size its type has.
inline bool isSound(const uint8_t* record, size_t length) {
  return isDecodable(record, length) && hasItsSize(record, length);
}

// isSound() first answered for a bare header of no data, as every element's opening and closing
// record is: whole as it stands.
inline bool isSoundMark(const uint8_t* record, size_t length) {
  return (length == kRecordHeaderSize && record[3] == dtype::NONE) || isSound(record, length);
}

namespace decoding {

// True when the `size` bytes at `bytes` are whole, sound records of named codes, one after the
// other to the last byte, among them one that ends an element or a structure or starts one.
inline bool framesRecords(const uint8_t* bytes, size_t size) {
  bool marks = false;
  // Bare headers alone (ENDEL, PATH, ...: 00 04 TT 00) are what coordinates such as 266496 look
  // like: an XY that ends in such words is taken for itself. Records taken in with nothing else
  // still show, as the records after them then stand out of place.
  bool data = false;
  for (size_t at = 0; at < size;) {
    const size_t length = wholeRecordLength(bytes + at, size - at);
    if (length == 0) return false;
    const RecordCode code = (RecordCode{bytes[at + 2]} << 8) | bytes[at + 3];
    const bool named =
        !recordNameView(code).empty() || code == rec::BGNEXTN || code == rec::ENDEXTN;
    if (!named || !isSound(bytes + at, length)) return false;
    marks = marks || code == rec::ENDEL || code == rec::ENDSTR || code == rec::BGNSTR ||
            code == rec::UNITS;
    data = data || length > kRecordHeaderSize;
    at += length;
  }
  return marks && data;
}

// True when the bytes hold the header of a record that ends an element or a structure or starts
// one (ENDEL, ENDSTR, BGNSTR, UNITS) anywhere: without one, no records taken in count.
inline bool holdsMark(const uint8_t* bytes, size_t size) {
  for (size_t at = 0; at + kRecordHeaderSize <= size; ++at) {
    if (bytes[at] != 0) continue;
    const uint32_t header = static_cast<uint32_t>(bytes[at + 1]) << 16 |
                            static_cast<uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
    if (header == 0x041100 || header == 0x040700 || header == 0x1C0502 || header == 0x140305)
      return true;
  }
  return false;
}

}  // namespace decoding

// True when the record's payload ends in records of its own: a length grown by a flipped bit
// took in the records after it and ends exactly where one of them ends, so that reading on from
// there finds nothing amiss. Only the records whose size varies can (XY and strings); the
// records taken in start where the payload as written ended: at a point of an XY, at any byte
// of a string.
namespace decoding {

// True when one of the `span` bytes at `start` is zero; `readable` bytes from `start` on may be
// read. Names are short: for up to 16 bytes, two words looked at whole.
inline bool holdsZero(const uint8_t* start, size_t span, size_t readable) {
  if constexpr (std::endian::native == std::endian::little) {
    if (span <= 16 && readable >= 8) {
      const auto zeroIn = [](uint64_t word) {
        return ((word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL) != 0;
      };
      uint64_t first, last;
      std::memcpy(&first, start, 8);
      if (span < 8) first |= ~uint64_t{0} << (8 * span);  // the bytes past the span count not
      if (span <= 8) return zeroIn(first);
      std::memcpy(&last, start + span - 8, 8);
      return zeroIn(first) || zeroIn(last);
    }
  }
  return std::memchr(start, 0, span) != nullptr;
}

// holdsRecords() past its quick answers: a length field that could frame records was found.
inline bool payloadFramesRecords(const uint8_t* payload, size_t size, size_t from, size_t step) {
  // Whether the payload holds a record that ends or starts an element or a structure is asked
  // once, at the first length that could frame records.
  bool marksAsked = false;
  for (size_t at = from; at + kRecordHeaderSize <= size; at += step) {
    const size_t first = readBigEndian(payload, static_cast<long>(at), 2);
    if (first < kRecordHeaderSize || first > size - at) continue;
    if (!marksAsked) {
      if (!holdsMark(payload + at, size - at)) return false;
      marksAsked = true;
    }
    if (framesRecords(payload + at, size - at)) return true;
  }
  return false;
}

}  // namespace decoding

// Inline, as every SNAME and XY of a file is asked: nearly all are answered by their size or by
// a glance at their bytes.
inline bool holdsRecords(const uint8_t* record, size_t length) {
  size_t step;
  if (record[3] == dtype::INT4 && record[2] == (rec::XY >> 8))
    step = 8;
  else if (record[3] == dtype::ASCII)
    step = 1;
  else
    return false;
  // The smallest records to take in: an ENDEL after the first point or character as written.
  const size_t from = step;
  const size_t size = length - kRecordHeaderSize;
  if (length < kRecordHeaderSize || size < from + kRecordHeaderSize) return false;
  const uint8_t* payload = record + kRecordHeaderSize;
  // Records taken in by a payload shorter than 256 bytes are shorter too: their length fields
  // start with a zero byte, which text almost never holds.
  if (size < 256) {
    const uint8_t* start = payload + from;
    const size_t span = size - from - kRecordHeaderSize + 1;  // the payload reaches 3 further
    if (!decoding::holdsZero(start, span, span + kRecordHeaderSize - 1)) return false;
  }
  return decoding::payloadFramesRecords(payload, size, from, step);
}

// Decodes a whole record (header included). The record's own length field is the authority;
// a record longer than `record` is refused. True when decoded, false when not: data type 4,
// a data type above 6 (after printing "Unknown data type."), a length below 4, a payload that is
// not a whole number of values, or a bit array with fewer than 2 payload bytes. The outputs are
// reset on every call, keeping their storage.
// "Unknown data type." goes to `messages`, or to standard output without one.
inline bool decodeRecord(std::span<const uint8_t> record, RecordCode& code, uint16_t& bits,
                         std::vector<int32_t>& ints, std::vector<double>& reals, std::string& text,
                         MessageSink* messages = nullptr) {
  bits = 0;
  ints.clear();
  reals.clear();
  text.clear();
  code = 0;
  if (record.size() < kRecordHeaderSize) return false;
  const uint8_t* bytes = record.data();
  code = (RecordCode{bytes[2]} << 8) | bytes[3];
  const int dataType = bytes[3];
  if (dataType > dtype::ASCII) {
    (messages ? *messages : MessageSink()).line(LineKind::Error, "Unknown data type.");
    return false;
  }
  const size_t length = readBigEndian(bytes, 0, 2);
  if (length < kRecordHeaderSize || length > record.size()) return false;
  // The one statement of what decodes, which the structure cutter and the dump rely on too.
  if (!isDecodable(bytes, length)) return false;
  const size_t payload = length - kRecordHeaderSize;
  switch (dataType) {
    case dtype::NONE:
      return true;
    case dtype::BITS:
      bits = static_cast<uint16_t>(readBigEndian(bytes, 4, 2));
      return true;
    case dtype::INT2:
      ints.resize(payload / 2);
      for (size_t i = 0; i < ints.size(); ++i)
        ints[i] = static_cast<int32_t>(readBigEndian(bytes, static_cast<long>(4 + 2 * i), 2));
      return true;
    case dtype::INT4:
      ints.resize(payload / 4);
      for (size_t i = 0; i < ints.size(); ++i)
        ints[i] = static_cast<int32_t>(readBigEndian(bytes, static_cast<long>(4 + 4 * i), 4));
      return true;
    case dtype::REAL8:
      reals.resize(payload / 8);
      for (size_t i = 0; i < reals.size(); ++i)
        reals[i] = decodeReal8(bytes + 4 + 8 * i);
      return true;
    default:  // ASCII
      appendText(record.subspan(4, payload), text);
      return true;
  }
}

}  // namespace tessel
