/*
 * Computes an order-free digest of a structure's elements and, where two digests differ, finds the
 * elements that differ. Each element is hashed by ElementHasher through elementHash.
 * StructureDigester adds each hash into a bucket per kind, layer and datatype, keeping a count, a
 * wrapping sum and a wrapping sum of remixed hashes; it is driven as begin, add per part, then
 * finish, which sorts the buckets by key. differingKeys walks two sorted digests in step.
 * noteElements records only the elements under those keys, and compareNotes matches them by hash
 * to count and box what was added and removed; compareDigests gives counts alone when the elements
 * cannot be read again.
 */
#include "hierarchy/structure_digest.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string_view>

namespace tessel {

namespace {

// A multiply-fold hash over 64-bit words: each pair of words is folded into the state by a full
// 128-bit product of the two, so every bit of both reaches every bit of the state, at one
// product per two words.
class ElementHasher {
 public:
  // The kind is the first word, so two elements of different kinds with equal values still hash
  // apart.
  explicit ElementHasher(uint64_t kind) { word(kind); }
  void word(uint64_t value) {
    // Words are folded in pairs: the first is held here and only the second triggers a product, so
    // an element of n words costs about n/2 products.
    if (!pending_) {
      held_ = value;
      pending_ = true;
      return;
    }
    // The held word and the state go into one factor and the new word into the other, so swapping
    // the two words of a pair changes the product in general.
    state_ = fold(state_ ^ held_ ^ kFirst, value ^ kSecond);
    pending_ = false;
  }
  // The cast keeps the two's-complement bits: -1 becomes all ones, which differs from the word for
  // 1.
  void signedWord(int64_t value) { word(static_cast<uint64_t>(value)); }
  // A real counts to 40 significant bits, rounded: tools encode one value into 8-byte reals that
  // differ in their last bits (truncated or rounded, normalised or not). Zero has one value:
  // -0.0 and 0.0 read alike.
  void real(double value) {
    // Both 0.0 and -0.0 compare equal to 0 here, so they give the one word 0; any other value goes
    // on to be rounded.
    if (value == 0) return word(0);
    constexpr uint64_t kDropped = 13;  // of the 53 bits of a double
    // Adding half the lowest kept unit (2 to the 12th, with 13 bits dropped) before the mask
    // rounds to nearest, so two encodings that differ only in their low bits usually meet. A carry
    // out of the mantissa moves into the exponent, which gives the next power of two, still the
    // rounded value.
    const uint64_t bits = std::bit_cast<uint64_t>(value) + (uint64_t{1} << (kDropped - 1));
    word(bits & ~((uint64_t{1} << kDropped) - 1));
  }
  void text(std::string_view bytes) {
    const size_t size = bytes.size();
    word(size);
    const auto piece = [&](size_t at) {
      uint64_t value;
      // memcpy reads 8 bytes at any offset without an alignment requirement; the word takes the
      // machine's byte order.
      std::memcpy(&value, bytes.data() + at, 8);
      return value;
    };
    if (size >= 8) {
      // Whole pieces, the last one ending at the last byte (over the one before it where they
      // meet): with the size counted first, no two texts give the same pieces.
      size_t at = 0;
      // The loop stops before the last piece. For a size of 8 it runs no times and only piece(0)
      // is taken; for a size of 12 it takes piece(0), then piece(4) covers bytes 4 to 11 and
      // repeats bytes 4 to 7.
      for (; at + 8 < size; at += 8)
        word(piece(at));
      word(piece(size - 8));
      return;
    }
    // Texts shorter than 8 bytes are packed low byte first into one zero-padded word: "AB" gives
    // 0x4241. An empty text adds only its size word 0.
    uint64_t rest = 0;
    for (size_t i = 0; i < size; ++i)
      rest |= uint64_t{static_cast<uint8_t>(bytes[i])} << (8 * i);
    if (size > 0) word(rest);
  }
  void points(const Coordinates& xs, const Coordinates& ys) {
    // Both sizes go in first and only as many points as the shorter list holds are hashed, so a
    // coordinate without a partner still changes the hash through its list's size.
    word(xs.size());
    word(ys.size());
    for (size_t i = 0; i < xs.size() && i < ys.size(); ++i)
      word(uint64_t{static_cast<uint32_t>(xs[i])} << 32 | static_cast<uint32_t>(ys[i]));
  }
  // What a reference's child and transform are, alike for SREFs and AREFs.
  template <class Reference>
  void reference(const Reference& r) {
    text(r.name.view());
    word(r.strans);
    word(r.reflection);
    real(r.scale);
    real(r.angle);
  }
  template <class Element>
  void common(const Element& element) {
    // The property count comes before the properties, and the properties are hashed in their
    // stored order, so the same properties in another order give another hash.
    signedWord(element.plex);
    word(element.elflags);
    word(element.properties.size());
    for (const GdsProperty& property : element.properties) {
      word(property.propattr);
      text(property.propvalue.view());
    }
  }
  // A word still held at the end is folded against kSecond alone. mix then spreads the state over
  // the whole word.
  uint64_t done() const { return mix(pending_ ? fold(state_ ^ held_ ^ kFirst, kSecond) : state_); }

 private:
  static constexpr uint64_t kFirst = 0xa0761d6478bd642fULL;
  static constexpr uint64_t kSecond = 0xe7037ed1a0b428dbULL;
  static uint64_t fold(uint64_t a, uint64_t b) {
    // This is the full 128-bit product in the non-standard unsigned __int128 type. XORing its high
    // and low halves keeps bits from both halves.
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return static_cast<uint64_t>(product) ^ static_cast<uint64_t>(product >> 64);
  }
  // The state starts from a fixed constant, so equal word sequences give equal hashes from run to
  // run.
  uint64_t state_ = 0x8ebc6af09c88c6e3ULL;
  uint64_t held_ = 0;     // the first word of a pair, until the second comes
  bool pending_ = false;  // a word is held

 public:
  // The finalizer of splitmix64: an avalanche over the whole word.
  static uint64_t mix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
  }
};

// Each kind puts its own type field in the datatype slot: boundaries and paths their datatype,
// texts their texttype, nodes their nodetype, boxes their boxtype. SREFs and AREFs get layer and
// type 0, so all the SREFs of a structure share one bucket.
DigestKey keyOf(const GdsBoundary& e) {
  return {kBoundaryKind, e.layer, e.datatype};
}
DigestKey keyOf(const GdsPath& e) {
  return {kPathKind, e.layer, e.datatype};
}
DigestKey keyOf(const GdsSref&) {
  return {kSrefKind, 0, 0};
}
DigestKey keyOf(const GdsAref&) {
  return {kArefKind, 0, 0};
}
DigestKey keyOf(const GdsText& e) {
  return {kTextKind, e.layer, e.texttype};
}
DigestKey keyOf(const GdsNode& e) {
  return {kNodeKind, e.layer, static_cast<int32_t>(e.nodetype)};
}
DigestKey keyOf(const GdsBox& e) {
  return {kBoxKind, e.layer, e.boxtype};
}

// The empty box has its minimum above its maximum (INT32_MAX against INT32_MIN). The first point
// included therefore sets all four sides to itself.
BoundingBox emptyBox() {
  constexpr int32_t kMost = std::numeric_limits<int32_t>::max();
  constexpr int32_t kLeast = std::numeric_limits<int32_t>::min();
  return {kMost, kMost, kLeast, kLeast};
}

void include(BoundingBox& box, int32_t x, int32_t y) {
  box[0] = std::min(box[0], x);
  box[1] = std::min(box[1], y);
  box[2] = std::max(box[2], x);
  box[3] = std::max(box[3], y);
}

void include(BoundingBox& box, const BoundingBox& other) {
  // A box with x0 above x2 is empty and adds nothing; otherwise its two corners are enough to
  // cover it.
  if (other[0] > other[2]) return;
  include(box, other[0], other[1]);
  include(box, other[2], other[3]);
}

BoundingBox boxOf(const Coordinates& xs, const Coordinates& ys) {
  BoundingBox box = emptyBox();
  // Points beyond the shorter list are ignored. With no points the box stays empty.
  for (size_t i = 0; i < xs.size() && i < ys.size(); ++i)
    include(box, xs[i], ys[i]);
  return box;
}

template <class Element>
ElementNote noteOf(const Element& element) {
  ElementNote note;
  note.key = keyOf(element);
  note.hash = elementHash(element);
  // The element's shape is chosen at compile time. Point lists give their box; a six-value xy (an
  // AREF) gives the box of its three points only, not of the whole array; anything else has a
  // single placement point (an SREF or a text).
  if constexpr (requires { element.xCor.size(); }) {
    note.box = boxOf(element.xCor, element.yCor);
  } else if constexpr (requires { element.xy; }) {
    note.box = emptyBox();
    for (size_t i = 0; i < 6; i += 2)
      include(note.box, element.xy[i], element.xy[i + 1]);
  } else {
    note.box = {element.xCor, element.yCor, element.xCor, element.yCor};
  }
  // Only references have a name. An AREF copies its whole xy and its counts, while an SREF fills
  // the first point and leaves the other four values at 0.
  if constexpr (requires { element.name; }) {
    ReferenceNote& reference = note.reference;
    reference.child = std::string(element.name.view());
    reference.angle = element.angle;
    reference.scale = element.scale;
    reference.reflection = element.reflection;
    if constexpr (requires { element.columns; }) {
      reference.xy = element.xy;
      reference.columns = element.columns;
      reference.rows = element.rows;
    } else {
      reference.xy[0] = element.xCor;
      reference.xy[1] = element.yCor;
    }
  }
  return note;
}

bool wanted(const std::vector<DigestKey>& keys, const DigestKey& key) {
  // keys must be sorted ascending, as differingKeys returns them.
  return std::binary_search(keys.begin(), keys.end(), key);
}

// The part of `ours` whose hashes `theirs` lacks, counted with multiplicity; both sorted by hash.
void unmatched(const std::vector<ElementNote>& ours, const std::vector<ElementNote>& theirs,
               std::vector<const ElementNote*>& left) {
  // j only moves forward, and each match uses up one of theirs. For ours {5, 5, 7} and theirs {5,
  // 7}, the second 5 is left.
  size_t j = 0;
  for (const ElementNote& note : ours) {
    while (j < theirs.size() && theirs[j].hash < note.hash)
      ++j;
    if (j < theirs.size() && theirs[j].hash == note.hash)
      ++j;
    else
      left.push_back(&note);
  }
}

}  // namespace

uint64_t elementHash(const GdsBoundary& e) {
  ElementHasher hash(kBoundaryKind);
  hash.word(e.layer);
  hash.signedWord(e.datatype);
  hash.points(e.xCor, e.yCor);
  hash.common(e);
  return hash.done();
}

uint64_t elementHash(const GdsPath& e) {
  ElementHasher hash(kPathKind);
  hash.word(e.layer);
  hash.signedWord(e.datatype);
  hash.signedWord(e.pathtype);
  hash.word(e.width);
  // Only path type 4 has extensions of its own.
  hash.signedWord(e.pathtype == 4 ? e.bgnextn : 0);
  hash.signedWord(e.pathtype == 4 ? e.endextn : 0);
  hash.points(e.xCor, e.yCor);
  hash.common(e);
  return hash.done();
}

uint64_t elementHash(const GdsSref& e) {
  ElementHasher hash(kSrefKind);
  // The reference fields go first, then the placement point, so an SREF and an AREF that name the
  // same child still differ through their kind word.
  hash.reference(e);
  hash.signedWord(e.xCor);
  hash.signedWord(e.yCor);
  hash.common(e);
  return hash.done();
}

uint64_t elementHash(const GdsAref& e) {
  ElementHasher hash(kArefKind);
  hash.reference(e);
  hash.signedWord(e.columns);
  hash.signedWord(e.rows);
  // The three points of the AREF go in as they are stored: origin, then the column corner, then
  // the row corner.
  for (int32_t value : e.xy)
    hash.signedWord(value);
  hash.common(e);
  return hash.done();
}

uint64_t elementHash(const GdsText& e) {
  // Besides its string and point, a text hashes its presentation, path type, width and transform,
  // so a change to any of them makes a different element.
  ElementHasher hash(kTextKind);
  hash.word(e.layer);
  hash.signedWord(e.texttype);
  hash.word(e.presentation);
  hash.text(e.textbody.view());
  hash.signedWord(e.pathtype);
  hash.signedWord(e.width);
  hash.word(e.strans);
  hash.real(e.scale);
  hash.real(e.angle);
  hash.signedWord(e.xCor);
  hash.signedWord(e.yCor);
  hash.common(e);
  return hash.done();
}

uint64_t elementHash(const GdsNode& e) {
  ElementHasher hash(kNodeKind);
  hash.word(e.layer);
  hash.word(e.nodetype);
  hash.points(e.xCor, e.yCor);
  hash.common(e);
  return hash.done();
}

uint64_t elementHash(const GdsBox& e) {
  ElementHasher hash(kBoxKind);
  hash.word(e.layer);
  hash.signedWord(e.boxtype);
  hash.points(e.xCor, e.yCor);
  hash.common(e);
  return hash.done();
}

void StructureDigester::begin() {
  // This must be called before each structure; it drops the previous structure's buckets.
  buckets_.clear();
  last_ = 0;
}

void StructureDigester::put(const DigestKey& key, uint64_t hash) {
  // Buckets are kept in the order their keys are first seen and searched linearly. last_ skips the
  // search while consecutive elements share a key, so a search happens only when the key changes.
  if (last_ >= buckets_.size() || buckets_[last_].key != key) {
    last_ = 0;
    while (last_ < buckets_.size() && buckets_[last_].key != key)
      ++last_;
    if (last_ == buckets_.size()) buckets_.push_back({key, {}});
  }
  DigestSum& sum = buckets_[last_].sum;
  // All three fields wrap modulo 2 to the 64th, and addition does not depend on order. The remixed
  // sum makes two multisets whose plain sums and counts happen to match still differ.
  ++sum.count;
  sum.sum += hash;
  sum.mixedSum += ElementHasher::mix(hash ^ 0x9e3779b97f4a7c15ULL);
}

void StructureDigester::add(const GdsStructure& part) {
// TESSEL_ELEMENT_KINDS expands this body once per element list of GdsStructure. Only the third
// argument, the list member, is used.
#define TESSEL_DIGEST_KIND(name, record, list, written) \
  for (const auto& element : part.list)                 \
    put(keyOf(element), elementHash(element));
  TESSEL_ELEMENT_KINDS(TESSEL_DIGEST_KIND)
#undef TESSEL_DIGEST_KIND
}

void StructureDigester::finish(StructureDigest& digest) {
  // Sorting by key gives the order that differingKeys and the binary searches rely on. assign
  // copies the buckets, which remain until the next begin.
  std::sort(buckets_.begin(), buckets_.end(),
            [](const DigestBucket& a, const DigestBucket& b) { return a.key < b.key; });
  digest.assign(buckets_.begin(), buckets_.end());
}

bool sameReal(double first, double second) {
  // The tolerance is relative to the larger magnitude: 1.0 and 1.0 + 1e-13 are the same value,
  // while 1.0 and 1.0000000001 are not. Two zeros match because 0 <= 0.
  return std::fabs(first - second) <= 1e-12 * std::max(std::fabs(first), std::fabs(second));
}

std::vector<DigestKey> differingKeys(const StructureDigest& first, const StructureDigest& second) {
  std::vector<DigestKey> keys;
  size_t i = 0, j = 0;
  while (i < first.size() || j < second.size()) {
    // A key present in only one digest always differs. When the other side is used up, the
    // remaining keys of this side are taken in order.
    if (j == second.size() || (i < first.size() && first[i].key < second[j].key)) {
      keys.push_back(first[i++].key);
    } else if (i == first.size() || second[j].key < first[i].key) {
      keys.push_back(second[j++].key);
    } else {
      // A key in both digests differs only if its count or either of its sums differs.
      if (first[i].sum != second[j].sum) keys.push_back(first[i].key);
      ++i;
      ++j;
    }
  }
  return keys;
}

void noteElements(const GdsStructure& part, const std::vector<DigestKey>& keys,
                  std::vector<ElementNote>& notes) {
#define TESSEL_NOTE_KIND(name, record, list, written) \
  for (const auto& element : part.list)               \
    if (wanted(keys, keyOf(element))) notes.push_back(noteOf(element));
  TESSEL_ELEMENT_KINDS(TESSEL_NOTE_KIND)
#undef TESSEL_NOTE_KIND
}

std::vector<BucketChange> compareNotes(std::vector<ElementNote> first,
                                       std::vector<ElementNote> second) {
  // Sorting by key then by hash makes each key a run, and within the run unmatched can merge the
  // hashes.
  const auto byKeyAndHash = [](const ElementNote& a, const ElementNote& b) {
    return a.key != b.key ? a.key < b.key : a.hash < b.hash;
  };
  std::sort(first.begin(), first.end(), byKeyAndHash);
  std::sort(second.begin(), second.end(), byKeyAndHash);
  std::vector<BucketChange> changes;
  size_t i = 0, j = 0;
  std::vector<ElementNote> ours, theirs;
  std::vector<const ElementNote*> removed, added;
  while (i < first.size() || j < second.size()) {
    DigestKey key;
    // The next key is the smaller of the two fronts, so keys present on only one side are not
    // skipped.
    if (j == second.size() || (i < first.size() && first[i].key < second[j].key))
      key = first[i].key;
    else
      key = second[j].key;
    ours.clear();
    theirs.clear();
    while (i < first.size() && first[i].key == key)
      ours.push_back(std::move(first[i++]));
    while (j < second.size() && second[j].key == key)
      theirs.push_back(std::move(second[j++]));
    removed.clear();
    added.clear();
    // removed is what the first lacks in the second, and added is the reverse. A key whose two
    // multisets of hashes are equal is skipped.
    unmatched(ours, theirs, removed);
    unmatched(theirs, ours, added);
    if (removed.empty() && added.empty()) continue;
    BucketChange change;
    change.key = key;
    change.added = added.size();
    change.removed = removed.size();
    change.box = emptyBox();
    // Only references keep their notes for naming children. Other kinds report just their counts
    // and the box.
    const bool reference = key.kind == kSrefKind || key.kind == kArefKind;
    for (const ElementNote* note : added) {
      include(change.box, note->box);
      if (reference) change.addedElements.push_back(*note);
    }
    for (const ElementNote* note : removed) {
      include(change.box, note->box);
      if (reference) change.removedElements.push_back(*note);
    }
    changes.push_back(std::move(change));
  }
  return changes;
}

std::vector<BucketChange> compareDigests(const StructureDigest& first,
                                         const StructureDigest& second) {
  std::vector<BucketChange> changes;
  const auto countIn = [](const StructureDigest& digest, const DigestKey& key) -> uint64_t {
    // countIn is a binary search over the sorted digest; a key that is absent counts 0.
    const auto found = std::lower_bound(
        digest.begin(), digest.end(), key,
        [](const DigestBucket& bucket, const DigestKey& k) { return bucket.key < k; });
    return found != digest.end() && found->key == key ? found->sum.count : 0;
  };
  for (const DigestKey& key : differingKeys(first, second)) {
    const uint64_t before = countIn(first, key);
    const uint64_t after = countIn(second, key);
    BucketChange change;
    change.key = key;
    change.detailed = false;
    // A count of 5 before and 3 after gives 2 removed and 0 added.
    change.added = after > before ? after - before : 0;
    change.removed = before > after ? before - after : 0;
    changes.push_back(std::move(change));
  }
  return changes;
}

}  // namespace tessel
