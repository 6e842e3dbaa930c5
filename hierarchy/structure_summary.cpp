/*
 * Sums up each structure of a library into a StructureSummary: which children it names, its SREFs
 * merged into groups of one child, scale, angle and reflection with the box of their insertion
 * points, its distinct AREFs, and optionally the order of all references. NameTable gives every
 * name one id shared by all threads. Each thread has its own StructureSummarizer, which numbers
 * names locally and maps those numbers to child indices of the current structure. Calls go begin,
 * add, finish for each structure; finish puts the children named by SREFs first and remaps every
 * child index to that order. summarizeLibrary runs this over all structures in parallel and then
 * resolves each child's target.
 */
#include "hierarchy/structure_summary.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <utility>

#include "hierarchy/bounding_box.h"
#include "stream/parallel.h"

namespace tessel {

namespace {

// Flag bits of a group key: kReflected marks a reflected SREF, and kAfterEmptyName marks one that
// comes after an SREF with an empty name in the same structure.
constexpr uint8_t kReflected = 1;
constexpr uint8_t kAfterEmptyName = 2;

// Multiplying by odd constants spreads every input bit upward, and the final shift folds high bits
// down, because groupFor takes the slot from the low bits with a mask.
size_t hashKey(uint64_t scaleBits, uint64_t child, uint64_t angleBits, uint8_t flags) {
  uint64_t h = scaleBits * 0x9E3779B97F4A7C15ULL;
  h ^= ((child << 32) ^ (child >> 32) ^ angleBits ^ (angleBits >> 29)) * 0xBF58476D1CE4E5B9ULL;
  h ^= flags;
  return static_cast<size_t>(h ^ (h >> 29));
}

// The bit pattern of 1.0, so a scale counts as exactly 1 only when its bits are equal to this.
constexpr uint64_t kUnitScale = std::bit_cast<uint64_t>(1.0);

// Compared word by word, not by a call to memcmp.
bool sameWords(const NameWords& a, const NameWords& b) {
  // All four XORs are zero only when every word is equal; joining them with OR gives one
  // comparison instead of a branch per word.
  return ((a[0] ^ b[0]) | (a[1] ^ b[1]) | (a[2] ^ b[2]) | (a[3] ^ b[3])) == 0;
}

// Empties a hash table; one grown large by an earlier structure is let go, so that the many
// small structures after it do not each pay for clearing its buckets.
template <class Table>
void forget(Table& table) {
  // An empty table needs no work, whatever its bucket count.
  if (table.empty()) return;
  if (table.bucket_count() > 256)
    table = Table();
  else
    table.clear();
}

}  // namespace

// The id places a name's slot and its shard in one number: slot 3 in shard 5 of 8 shards gives
// 3*8+5 = 29, and name() gets the shard back as 29 % 8 and the slot as 29 / 8. Only the chosen
// shard is locked, so threads adding names to different shards do not wait on each other.
uint32_t NameTable::idOf(std::string_view name, size_t hash) {
  // The top bits choose the shard; the low ones, a slot in it.
  const auto shardNumber = static_cast<uint32_t>(hash >> 60) % kShards;
  Shard& shard = shards_[shardNumber];
  std::lock_guard lock(shard.lock);
  const uint32_t place =
      shard.index
          .findOrAdd(
              static_cast<uint32_t>(hash), [&](uint32_t at) { return shard.names[at] == name; },
              [&] {
                shard.names.emplace_back(name);
                return static_cast<uint32_t>(shard.names.size() - 1);
              })
          .first;
  return place * kShards + shardNumber;
}

// Undoes idOf: id % kShards gives the shard and id / kShards gives the slot.
const std::string& NameTable::name(uint32_t id) const {
  const Shard& shard = shards_[id % kShards];
  std::lock_guard lock(shard.lock);
  return shard.names[id / kShards];
}

// Shards fill unevenly, so this is the largest shard times the shard count. That is a bound above
// every id given out, not the number of names.
size_t NameTable::size() const {
  size_t most = 0;
  for (const Shard& shard : shards_) {
    std::lock_guard lock(shard.lock);
    most = std::max(most, shard.names.size());
  }
  return most * kShards;
}

// Columns and rows are packed into one 64-bit word in the scale position of hashKey. The scale and
// each coordinate are then folded in, so placements that differ only in position still spread
// across buckets.
size_t StructureSummarizer::ArefHash::operator()(const ArefPlacement& placement) const {
  uint64_t h = hashKey(uint64_t(uint32_t(placement.columns)) << 32 | uint32_t(placement.rows),
                       placement.child, std::bit_cast<uint64_t>(placement.angle),
                       (placement.afterEmptyName ? 1 : 0) | (placement.reflection ? 2 : 0));
  h = (h ^ std::bit_cast<uint64_t>(placement.scale)) * 0x9E3779B97F4A7C15ULL;
  for (int32_t value : placement.xy)
    h = (h ^ uint32_t(value)) * 0x9E3779B97F4A7C15ULL;
  return static_cast<size_t>(h ^ (h >> 29));
}

// Resets the state of one structure. Name numbers, and the slots that find them, usually survive
// from one structure to the next.
void StructureSummarizer::begin(bool keepOrder) {
  keepOrder_ = keepOrder;
  sawEmptySref_ = false;
  sawEmptyAref_ = false;
  current_ = StructureSummary();
  details_.arefs.clear();
  order_.srefs.clear();
  order_.arefs.clear();
  order_.arefValid.clear();
  // Only what the structure before set is cleared: a million small structures do not each pay
  // for every name met so far.
  for (const uint32_t number : childNumbers_)
    childByNumber_[number] = 0;
  childNumbers_.clear();
  for (const size_t place : quarterPlaces_)
    quarterGroups_[place] = 0;
  quarterPlaces_.clear();
  // Once more than kNamesKept names are numbered, all numbering is dropped. childByNumber_,
  // quarterGroups_, emptyNumber_ and the cached last name are indexed by numbers or hold one, so
  // they go with it.
  if (nameIds_.size() > kNamesKept) {
    // The slots are kept for the names to come, unless a structure of many children grew them
    // far beyond what the names kept between structures need.
    if (nameSlots_.size() > 4 * kNamesKept) {
      // One empty slot. The next freeSlot sees 2*(0+1) > 1 and grows the table to 256 before any
      // name is stored.
      nameSlots_ = std::vector<NameSlot>(1);
      nameShift_ = 63;
    } else
      std::fill(nameSlots_.begin(), nameSlots_.end(), NameSlot{});
    longNames_.clear();
    nameIds_.clear();
    childByNumber_.clear();
    quarterGroups_.clear();
    emptyNumber_ = kNoNumber;
    hasLast_ = false;
  }
  namedBySref_.clear();
  // The group slots and handles of earlier structures count as free.
  if (++generation_ == 0) {
    std::fill(groupSlots_.begin(), groupSlots_.end(), GroupSlot{});
    std::fill(handleNumbers_.begin(), handleNumbers_.end(), HandleNumber{});
    generation_ = 1;
  }
  groups_.clear();
  groupSrefs_.clear();
  hasLastGroup_ = false;
  forget(arefsSeen_);
}

// A shared text's number, found by its handle when it was met in this structure: the handles of
// a structure's references stay alive, and so distinct, while it is summed up.
uint32_t StructureSummarizer::numberOf(const SharedString& name) {
  // The cache is indexed by the handle's address without its low 4 bits. A hit needs both the same
  // handle and the current generation, so entries left by earlier structures miss. On a collision
  // the slot is simply overwritten.
  const auto handle = reinterpret_cast<uintptr_t>(name.identity());
  HandleNumber& known = handleNumbers_[(handle >> 4) % kHandleNumbers];
  if (known.handle == handle && known.generation == generation_) return known.number;
  const uint32_t number = numberOf(name.view());
  known = {handle, number, generation_};
  return number;
}

uint32_t StructureSummarizer::numberOf(std::string_view name) {
  // Short names that pack go to the fast lookup on words; a name that is too long, or that
  // packName refuses, is compared as text.
  NameWords words;
  if (name.size() <= kShortName && packName(name, words))
    return numberOf(words, static_cast<uint32_t>(name.size()));
  return numberOfLong(name);
}

// Looked up inline for every reference; a name met for the first time is added out of line.
inline uint32_t StructureSummarizer::numberOf(const NameWords& words, uint32_t size) {
  // References come in runs to one child: the last name is looked at first.
  if (hasLast_ && size == lastSize_ && sameWords(words, lastWords_)) return lastNumber_;
  // The top bits of the sum of products depend on every bit of the name: they choose the slot.
  const uint64_t hash = (words[0] * 0x9E3779B97F4A7C15ULL) ^ (words[1] * 0xBF58476D1CE4E5B9ULL) ^
                        (words[2] * 0x94D049BB133111EBULL) ^ (words[3] * 0xFF51AFD7ED558CCDULL) ^
                        (uint64_t{size} << 56);
  // Slot counts are 1 or 256 times a power of two, so the mask wraps the linear probe. A slot's
  // number is stored plus one, so 0 marks an empty slot and ends the search.
  const size_t mask = nameSlots_.size() - 1;
  for (size_t i = slotOf(hash); nameSlots_[i].number != 0; i = (i + 1) & mask) {
    const NameSlot& slot = nameSlots_[i];
    if (slot.hash == hash && slot.packed && slot.size == size && sameWords(slot.words, words)) {
      lastWords_ = words;
      lastSize_ = size;
      lastNumber_ = slot.number - 1;
      hasLast_ = true;
      return lastNumber_;
    }
  }
  return addPacked(words, size, hash);
}

// The new name also becomes the cached last name, because its next references usually follow at
// once.
uint32_t StructureSummarizer::addPacked(const NameWords& words, uint32_t size, uint64_t hash) {
  NameSlot& slot = freeSlot(hash);
  slot.words = words;
  slot.packed = true;
  // On a little-endian machine the words hold the name's bytes in order, so its text is read
  // where they are.
  if constexpr (std::endian::native == std::endian::little)
    lastNumber_ = addName(slot, hash, {reinterpret_cast<const char*>(words.data()), size});
  else
    lastNumber_ = addName(slot, hash, unpackName(words, size));
  lastWords_ = words;
  lastSize_ = size;
  hasLast_ = true;
  return lastNumber_;
}

// A name too long to pack, or with a NUL byte (built in code, not read), is hashed and compared
// as a text.
uint32_t StructureSummarizer::numberOfLong(std::string_view name) {
  // Packed and long names share one slot table; the packed flag keeps a long name from matching a
  // packed slot of the same hash.
  const size_t hash = hashName(name);
  const size_t mask = nameSlots_.size() - 1;
  for (size_t i = slotOf(hash); nameSlots_[i].number != 0; i = (i + 1) & mask) {
    const NameSlot& slot = nameSlots_[i];
    if (slot.hash == hash && !slot.packed && slot.size == name.size() &&
        longNames_[slot.number - 1] == name)
      return slot.number - 1;
  }
  NameSlot& slot = freeSlot(hash);
  slot.packed = false;
  const uint32_t number = addName(slot, hash, name);
  // longNames_ is indexed by name number, so the numbers of packed names leave empty strings
  // between the long ones.
  longNames_.resize(number + 1);
  longNames_[number].assign(name);
  return number;
}

// Gives `name` the next number, in the free `slot` found for it by `hash`.
uint32_t StructureSummarizer::addName(NameSlot& slot, uint64_t hash, std::string_view name) {
  // Every new number also gets a zero entry in childByNumber_ and kQuarterTransforms zero entries
  // in quarterGroups_, so both can be indexed by the number without checks. The empty name's
  // number is remembered so that childOf can mark its child.
  const auto number = static_cast<uint32_t>(nameIds_.size());
  slot.hash = hash;
  slot.number = number + 1;
  slot.size = static_cast<uint32_t>(name.size());
  if (name.empty()) emptyNumber_ = number;
  nameIds_.push_back(names_->idOf(name, hashName(name)));
  childByNumber_.push_back(0);
  quarterGroups_.resize(quarterGroups_.size() + kQuarterTransforms, 0);
  return number;
}

// The free slot for a name of `hash`, after growing the table when it is half full.
StructureSummarizer::NameSlot& StructureSummarizer::freeSlot(uint64_t hash) {
  // The table grows when the next name would fill more than half of it: with 256 slots, adding the
  // 129th name gives 2*129 = 258 > 256, so it grows to 512. Reinserting the old slots does not
  // grow it again, since 2*129 is not above 512.
  if (2 * (nameIds_.size() + 1) > nameSlots_.size()) {
    std::vector<NameSlot> slots(std::max<size_t>(256, 2 * nameSlots_.size()));
    slots.swap(nameSlots_);
    // Only the top log2(size) bits of the hash are left to choose the slot: 512 slots give a shift
    // of 55, leaving 9 bits.
    nameShift_ = 64 - static_cast<int>(std::countr_zero(nameSlots_.size()));
    for (const NameSlot& slot : slots)
      if (slot.number != 0) freeSlot(slot.hash) = slot;
  }
  const size_t mask = nameSlots_.size() - 1;
  size_t i = slotOf(hash);
  while (nameSlots_[i].number != 0)
    i = (i + 1) & mask;
  return nameSlots_[i];
}

// entry holds the child index plus one, so 0 means the name is not yet a child of this structure.
// childNumbers_ records the entries to zero in begin. A new child counts as not named by an SREF
// until newGroup marks it.
uint32_t StructureSummarizer::childOf(uint32_t number) {
  uint32_t& entry = childByNumber_[number];
  if (entry != 0) return entry - 1;
  const auto child = static_cast<uint32_t>(current_.children.size());
  entry = child + 1;
  childNumbers_.push_back(number);
  if (number == emptyNumber_) current_.emptyNameChild = static_cast<int32_t>(child);
  current_.children.emplace_back().name = nameIds_[number];
  namedBySref_.push_back(0);
  return child;
}

// The box starts inverted, with minimums at INT32_MAX and maximums at INT32_MIN, so the first
// insertion point sets all four sides. Angle and scale are restored from their bits unchanged.
uint32_t StructureSummarizer::newGroup(uint32_t number, uint64_t scaleBits, uint64_t angleBits,
                                       uint8_t flags) {
  const auto index = static_cast<uint32_t>(groups_.size());
  const uint32_t child = childOf(number);
  namedBySref_[child] = 1;
  SrefGroup& group = groups_.emplace_back();
  groupSrefs_.push_back(0);
  group.child = child;
  group.reflection = (flags & kReflected) != 0;
  group.afterEmptyName = (flags & kAfterEmptyName) != 0;
  std::memcpy(&group.angle, &angleBits, sizeof group.angle);
  std::memcpy(&group.scale, &scaleBits, sizeof group.scale);
  group.minX = group.minY = std::numeric_limits<int32_t>::max();
  group.maxX = group.maxY = std::numeric_limits<int32_t>::min();
  return index;
}

// A run of SREFs with one key skips the table. The table grows when half full, and only slots of
// the current generation are moved; all others count as free.
uint32_t StructureSummarizer::groupFor(const GroupKey& key) {
  if (hasLastGroup_ && key == lastGroupKey_) return lastGroup_;
  lastGroupKey_ = key;
  hasLastGroup_ = true;
  if (2 * (groups_.size() + 1) > groupSlots_.size()) {
    std::vector<GroupSlot> slots(std::max<size_t>(64, 2 * groupSlots_.size()));
    const size_t mask = slots.size() - 1;
    for (const GroupSlot& slot : groupSlots_) {
      if (slot.generation != generation_) continue;
      size_t i = hashKey(slot.key.scaleBits, slot.key.name, slot.key.angleBits, slot.key.flags);
      while (slots[i & mask].generation == generation_)
        ++i;
      slots[i & mask] = slot;
    }
    groupSlots_.swap(slots);
  }
  const size_t mask = groupSlots_.size() - 1;
  size_t i = hashKey(key.scaleBits, key.name, key.angleBits, key.flags);
  for (;; ++i) {
    GroupSlot& slot = groupSlots_[i & mask];
    if (slot.generation != generation_) {
      lastGroup_ = newGroup(key.name, key.scaleBits, key.angleBits, key.flags);
      slot = {key, lastGroup_, generation_};
      return lastGroup_;
    }
    if (slot.key == key) {
      lastGroup_ = slot.index;
      return slot.index;
    }
  }
}

// The quarter-turn path takes SREFs of scale exactly 1 and angle 0, 90, 180 or 270: an angle of
// 180 gives quarter 2, and 2*90 == 180; an angle of 45 gives quarter 0, and 0 != 45, so it goes
// through groupFor. After an SREF with an empty name the key needs the kAfterEmptyName flag, which
// quarterGroups_ has no place for, so every later SREF uses the hash path.
[[gnu::always_inline]] inline void StructureSummarizer::addSref(uint32_t number, bool emptyName,
                                                                int32_t x, int32_t y, double scale,
                                                                double angle, bool reflection) {
  const uint64_t scaleBits = std::bit_cast<uint64_t>(scale);
  const uint64_t angleBits = std::bit_cast<uint64_t>(angle);
  // Turned by 0, 90, 180 or 270 degrees exactly.
  uint32_t quarter = 0;
  const bool quarterTurn = scaleBits == kUnitScale && !sawEmptySref_ && angle >= 0 && angle < 360 &&
                           (quarter = static_cast<uint32_t>(angle / 90)) * 90.0 == angle;
  uint32_t index;
  if (quarterTurn) {
    // Offsets 0 to 3 are unreflected turns and 4 to 7 reflected ones: a reflected 270-degree SREF
    // lands at offset 7 of its name's block.
    const size_t place = size_t{number} * kQuarterTransforms + (reflection ? 4 : 0) + quarter;
    uint32_t& entry = quarterGroups_[place];
    if (entry == 0) {
      entry = newGroup(number, scaleBits, angleBits, reflection ? kReflected : 0) + 1;
      quarterPlaces_.push_back(place);
    }
    index = entry - 1;
  } else {
    const auto flags =
        static_cast<uint8_t>((reflection ? kReflected : 0) | (sawEmptySref_ ? kAfterEmptyName : 0));
    index = groupFor({scaleBits, angleBits, number, flags});
  }
  SrefGroup& group = groups_[index];
  ++groupSrefs_[index];
  if (keepOrder_) order_.srefs.push_back(group.child);
  // The group keeps only the box of its insertion points, not each point.
  group.minX = std::min(group.minX, x);
  group.minY = std::min(group.minY, y);
  group.maxX = std::max(group.maxX, x);
  group.maxY = std::max(group.maxY, y);
  // The flag is set after this SREF is grouped, so only the SREFs after it carry kAfterEmptyName.
  if (emptyName) sawEmptySref_ = true;
}

// Every AREF is counted. Only those with positive columns and rows add columns*rows elements,
// computed in 64 bits, so 1000 by 1000 adds 1,000,000 without overflow.
void StructureSummarizer::addAref(const GdsAref& aref) {
  const uint32_t child = childOf(numberOf(aref.name));
  ChildReferences& counts = current_.children[child];
  const bool valid = aref.columns > 0 && aref.rows > 0;
  ++counts.arefs;
  if (valid) {
    ++counts.validArefs;
    counts.arefElements += uint64_t(uint32_t(aref.columns)) * uint32_t(aref.rows);
  }
  if (keepOrder_) {
    order_.arefs.push_back(child);
    order_.arefValid.push_back(valid);
  }
  ArefPlacement placement;
  placement.child = child;
  // The placement records whether an AREF with an empty name came before it; this AREF's own name
  // affects only later ones.
  placement.afterEmptyName = sawEmptyAref_;
  placement.angle = aref.angle;
  placement.reflection = aref.reflection;
  placement.scale = aref.scale;
  placement.columns = aref.columns;
  placement.rows = aref.rows;
  placement.xy = aref.xy;
  if (aref.name.empty()) sawEmptyAref_ = true;
  // Arrays repeat: each distinct one is kept once.
  if (arefsSeen_.insert(placement).second) details_.arefs.push_back(placement);
}

void StructureSummarizer::add(const GdsStructure& part, const PartOutline& outline) {
  // hasGeometry is set when either the part's own shapes or the outline's shapes return true.
  if (addGeometry(part, current_.ownBox, current_.hasGeometry)) current_.hasGeometry = true;
  if (addGeometry(outline.shapes, current_.ownBox, current_.hasGeometry))
    current_.hasGeometry = true;
  if (!part.srefs.empty() || !part.arefs.empty() || !outline.srefs.empty())
    current_.hasReferences = true;
  for (const GdsSref& sref : part.srefs)
    addSref(numberOf(sref.name), sref.name.empty(), sref.xCor, sref.yCor, sref.scale, sref.angle,
            sref.reflection);
  for (const PlacedSref& sref : outline.srefs) {
    // Outline SREFs of up to kShortName bytes already carry packed words; longer names are fetched
    // from the outline as text.
    const uint32_t number = sref.nameSize <= kShortName ? numberOf(sref.nameWords, sref.nameSize)
                                                        : numberOfLong(outline.longName(sref));
    addSref(number, sref.nameSize == 0, sref.xCor, sref.yCor, sref.scale, sref.angle,
            sref.reflection);
  }
  for (const GdsAref& aref : part.arefs)
    addAref(aref);
}

// The structure's own name is numbered too, and a new name is added.
void StructureSummarizer::finish(const GdsStructure& structure, StructureSummary& summary) {
  current_.name = nameIds_[numberOf(std::string_view(structure.name))];
  // The context structure's references are only counted; every child, group and placement is then
  // dropped, so it ends with no children.
  if (structure.name == kContextStructure) {
    current_.context = true;
    for (size_t g = 0; g < groups_.size(); ++g)
      current_.contextReferences += groupSrefs_[g];
    for (const ChildReferences& child : current_.children)
      current_.contextReferences += child.arefs;
    groups_.clear();
    groupSrefs_.clear();
    details_.arefs.clear();
    order_.srefs.clear();
    order_.arefs.clear();
    order_.arefValid.clear();
    namedBySref_.clear();
    current_.children.clear();
    current_.emptyNameChild = -1;
    current_.hasReferences = false;
  }
  for (size_t g = 0; g < groups_.size(); ++g)
    current_.children[groups_[g].child].srefs += groupSrefs_[g];
  // The children named by SREFs first, in the order they were first met; then the others.
  const size_t count = current_.children.size();
  newIndex_.resize(count);
  ordered_.clear();
  // Pass 1 takes the SREF-named children and pass 0 the rest, each in first-met order. With
  // children A (AREFs only), B and C, the order becomes B, C, A and newIndex_ is {2, 0, 1}.
  for (int pass = 1; pass >= 0; --pass)
    for (size_t c = 0; c < count; ++c)
      if (namedBySref_[c] == pass) {
        newIndex_[c] = static_cast<uint32_t>(ordered_.size());
        ordered_.push_back(current_.children[c]);
      }
  current_.children.assign(ordered_.begin(), ordered_.end());
  if (current_.emptyNameChild >= 0)
    current_.emptyNameChild =
        static_cast<int32_t>(newIndex_[static_cast<size_t>(current_.emptyNameChild)]);
  auto details = std::make_unique<ReferenceDetails>();
  details->srefGroups.assign(groups_.begin(), groups_.end());
  details->arefs.assign(details_.arefs.begin(), details_.arefs.end());
  for (SrefGroup& group : details->srefGroups)
    group.child = newIndex_[group.child];
  for (ArefPlacement& placement : details->arefs)
    placement.child = newIndex_[placement.child];
  // With fewer than two children every reference goes to child 0, so the order would say nothing.
  if (keepOrder_ && count >= 2) {
    details->order = std::make_unique<ReferenceOrder>(order_);
    for (uint32_t& child : details->order->srefs)
      child = newIndex_[child];
    for (uint32_t& child : details->order->arefs)
      child = newIndex_[child];
  }
  current_.details = std::move(details);
  summary = std::move(current_);
  // The summary was moved out, so current_ is reset to a valid empty state.
  current_ = StructureSummary();
}

// A position recorded as kUnnamedStructurePosition maps to kUnnamedStructure; a name not found, or
// a position outside the list, maps to kMissingStructure.
int32_t resolveReference(const GdsLibrary& library, std::string_view name) {
  auto it = library.structureIndex.find(name);
  if (it == library.structureIndex.end()) return kMissingStructure;
  if (it->second == kUnnamedStructurePosition) return kUnnamedStructure;
  if (it->second < 0 || static_cast<size_t>(it->second) >= library.structures.size())
    return kMissingStructure;
  return it->second;
}

void summarizeLibrary(const GdsLibrary& library, NameTable& names, SummaryList& structures,
                      bool keepOrder) {
  const size_t count = library.structures.size();
  size_t references = 0;
  for (const GdsStructure& structure : library.structures)
    references += structure.srefs.size() + structure.arefs.size();
  // Below 65,536 references in all, one thread does the work.
  const unsigned threads = references < (size_t{1} << 16) ? 1 : workThreads();
  std::vector<StructureSummarizer> summarizers;
  for (unsigned thread = 0; thread < threads; ++thread)
    summarizers.emplace_back(names);
  // Summaries are added after any already in the list, so structure p goes to first + p.
  const size_t first = structures.size();
  for (size_t p = 0; p < count; ++p)
    structures.add();
  // Chunks aim at 64 per thread and hold at least one structure: 10,000 structures on 4 threads
  // give chunks of 39. The thread number passed to the lambda picks the summarizer.
  parallelFor(count, std::max<size_t>(1, count / (64 * threads)), threads,
              [&](size_t p, unsigned thread) {
                const GdsStructure& structure = library.structures[p];
                StructureSummary& summary = structures[first + p];
                summarizers[thread].begin(keepOrder);
                summarizers[thread].add(structure);
                summarizers[thread].finish(structure, summary);
                for (ChildReferences& child : summary.children)
                  child.target = resolveReference(library, names.name(child.name));
              });
}

}  // namespace tessel
