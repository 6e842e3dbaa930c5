// The one hash table of the system: open addressing with linear probing over a power-of-two
// array of slots, each holding a key's hash and the index of its entry in a list the caller
// keeps. Entries stay dense, in the order they were added, and the slots are small: a million
// keys cost neither a node allocation each nor more than a few words of table each. The caller
// hashes and compares; the table never sees a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace tessel {

// `Hash` is the type of the hash kept in each slot: a 32-bit one halves the table where keys
// are compared cheaply anyway. Slots are chosen by the hash's low bits, so they must be mixed.
template <class Hash = uint64_t>
class FlatIndex {
 public:
  static constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  size_t capacity() const { return slots_.size(); }

  // Room for `count` entries without growing.
  void reserve(size_t count) {
    if (fits(count)) return;
    size_t slots = slots_.empty() ? kFirstSlots : slots_.size();
    while (2 * count > slots)
      slots *= 2;
    rehash(slots);
  }

  // Forgets every entry. The slots are kept for the entries to come, unless there are more than
  // `keptSlots` of them: clearing them each time again would then cost more than growing anew.
  void clear(size_t keptSlots = std::numeric_limits<size_t>::max()) {
    if (slots_.size() > keptSlots)
      slots_ = std::vector<Slot>();
    else
      std::fill(slots_.begin(), slots_.end(), Slot{});
    size_ = 0;
  }

  // The index of the entry of `hash` for which `equal(index)` holds, or kNone.
  template <class Equal>
  uint32_t find(Hash hash, Equal&& equal) const {
    if (slots_.empty()) return kNone;
    const size_t mask = slots_.size() - 1;
    for (size_t i = static_cast<size_t>(hash) & mask; slots_[i].index != 0; i = (i + 1) & mask)
      if (slots_[i].hash == hash && equal(slots_[i].index - 1)) return slots_[i].index - 1;
    return kNone;
  }

  // The index of the entry of `hash` for which `equal(index)` holds and false; when there is
  // none, the index `add()` returns for the new entry (the caller appends it to its list) and
  // true.
  template <class Equal, class Add>
  std::pair<uint32_t, bool> findOrAdd(Hash hash, Equal&& equal, Add&& add) {
    if (!fits(size_ + 1)) reserve(size_ + 1);
    const size_t mask = slots_.size() - 1;
    size_t i = static_cast<size_t>(hash) & mask;
    for (; slots_[i].index != 0; i = (i + 1) & mask)
      if (slots_[i].hash == hash && equal(slots_[i].index - 1)) return {slots_[i].index - 1, false};
    const uint32_t index = add();
    slots_[i] = {hash, index + 1};
    ++size_;
    return {index, true};
  }

 private:
  static constexpr size_t kFirstSlots = 16;
  struct Slot {
    Hash hash = 0;
    uint32_t index = 0;  // the entry's index plus one; 0 when the slot is free
  };
  // At most half the slots are taken: probes stay short.
  bool fits(size_t count) const { return 2 * count <= slots_.size(); }
  void rehash(size_t count) {
    std::vector<Slot> old(count);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.index == 0) continue;
      size_t i = static_cast<size_t>(slot.hash) & mask;
      while (slots_[i].index != 0)
        i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  size_t size_ = 0;
};

}  // namespace tessel
