// What two structures are compared by: a digest of their elements that does not depend on their
// order, kept per element kind and layer/datatype, so that a library can be compared without
// holding its elements; and, for a structure whose digests differ, the elements that differ.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "model/library.h"
#include "stream/record.h"

namespace tessel {

// The elements a digest sums up together: one kind on one layer and datatype (a text's
// texttype, a node's nodetype, a box's boxtype). References have no layer: theirs are 0.
struct DigestKey {
  uint8_t kind = 0;  // an ElementKind
  uint32_t layer = 0;
  int32_t datatype = 0;

  friend auto operator<=>(const DigestKey&, const DigestKey&) = default;
};

// A multiset of elements summed up: the sums of two strong 64-bit hashes of each element's
// values wrap around, so any order of the same elements gives the same sums.
struct DigestSum {
  uint64_t count = 0;
  uint64_t sum = 0;
  uint64_t mixedSum = 0;

  friend bool operator==(const DigestSum&, const DigestSum&) = default;
};

struct DigestBucket {
  DigestKey key;
  DigestSum sum;
};

// A structure's buckets, ordered by key.
using StructureDigest = std::vector<DigestBucket>;

// The hash of an element's values: the kind, its layer and type, its points or its placement,
// its PLEX, ELFLAGS and properties. What only decides how a value was written (a MAG of 1 given
// or left out, a path's extensions for a path type that has none, the last bits of a real) does
// not count.
uint64_t elementHash(const GdsBoundary& element);
uint64_t elementHash(const GdsPath& element);
uint64_t elementHash(const GdsSref& element);
uint64_t elementHash(const GdsAref& element);
uint64_t elementHash(const GdsText& element);
uint64_t elementHash(const GdsNode& element);
uint64_t elementHash(const GdsBox& element);

// Sums up one structure, given whole or part after part. One per thread.
class StructureDigester {
 public:
  void begin();
  void add(const GdsStructure& part);
  // The buckets of the structure, ordered by key.
  void finish(StructureDigest& digest);

 private:
  void put(const DigestKey& key, uint64_t hash);
  std::vector<DigestBucket> buckets_;
  size_t last_ = 0;  // the bucket met last: elements of one layer tend to come together
};

// True when two reals read from 8-byte reals are one value written two ways: equal to 12
// significant digits.
bool sameReal(double first, double second);

// The keys whose buckets differ between two digests, in key order.
std::vector<DigestKey> differingKeys(const StructureDigest& first, const StructureDigest& second);

// What a reference that differs places, for saying which child and how.
struct ReferenceNote {
  std::string child;
  std::array<int32_t, 6> xy{};  // an SREF uses the first point only
  double angle = 0;
  double scale = 1;
  int32_t columns = 0;  // of an AREF
  int32_t rows = 0;
  bool reflection = false;
};

// One element of a bucket that differs.
struct ElementNote {
  DigestKey key;
  uint64_t hash = 0;
  BoundingBox box{};  // of its points; a text's and a reference's placement point(s)
  ReferenceNote reference;
};

// Appends a note for every element of `part` whose key is among `keys` (ordered).
void noteElements(const GdsStructure& part, const std::vector<DigestKey>& keys,
                  std::vector<ElementNote>& notes);

// What differs in one bucket: the elements of the second structure that the first lacks
// (added) and those of the first that the second lacks (removed).
struct BucketChange {
  DigestKey key;
  uint64_t added = 0;
  uint64_t removed = 0;
  BoundingBox box{};     // of every element added or removed
  bool detailed = true;  // false when told from the digests alone: counts only, no box
  std::vector<ElementNote> addedElements;  // references only
  std::vector<ElementNote> removedElements;
};

// The changes from the notes of the first structure to those of the second, in key order.
std::vector<BucketChange> compareNotes(std::vector<ElementNote> first,
                                       std::vector<ElementNote> second);

// The bucket changes told from the digests alone, for structures that cannot be read again:
// a count that grew is told as added, one that shrank as removed, and a bucket whose count
// stayed as 0 of each.
std::vector<BucketChange> compareDigests(const StructureDigest& first,
                                         const StructureDigest& second);

}  // namespace tessel
