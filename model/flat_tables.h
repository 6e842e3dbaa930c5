// The table of shared texts that import interns names into: one flat array, no node per entry,
// so millions of inserts cost neither an allocation each nor a cache miss per node.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "model/flat_table.h"
#include "model/shared_string.h"

namespace tessel {

// One shared copy per distinct text. Handing out a handle would cost an atomic increment each
// time; instead a text's references are counted a batch at a time and handed out one by one, and
// what is left of a batch is let go with the table. A table belongs to one thread at a time.
class InternTable {
 public:
  InternTable() = default;
  InternTable(const InternTable&) = delete;
  InternTable& operator=(const InternTable&) = delete;
  InternTable(InternTable&& other) noexcept
      : entries_(std::exchange(other.entries_, {})),
        index_(std::exchange(other.index_, {})),
        recent_(std::move(other.recent_)) {
    other.forgetRecent();
  }
  InternTable& operator=(InternTable&& other) noexcept {
    releaseSpares();
    forgetRecent();
    entries_ = std::exchange(other.entries_, {});
    index_ = std::exchange(other.index_, {});
    recent_ = std::move(other.recent_);
    other.forgetRecent();
    return *this;
  }
  ~InternTable() {
    releaseSpares();
    forgetRecent();
  }

  size_t size() const { return entries_.size(); }
  // Lets go of every text. The slots are kept for the texts to come, unless one structure of
  // many names grew them far beyond what a table emptied every few thousand texts needs: each
  // emptying would then clear them all again.
  void clear() {
    releaseSpares();
    if (index_.capacity() > kKeptSlots)
      entries_ = std::vector<Entry>();
    else
      entries_.clear();
    index_.clear(kKeptSlots);
    forgetRecent();
  }

  // The handle of `text` when it is among the texts met lately that hold no NUL byte, or an
  // empty handle. A name of 4 to 32 bytes is compared in place, a few words at a time, without
  // hashing it or probing the table: the references of a block name a few hundred cells, each
  // many times.
  SharedString recent(std::string_view text) {
    ShortKey key;
    if (!shortKey(text, key)) return SharedString();
    Recent& entry = recentFor(key);
    return knows(entry, key) ? handOut(entry.text, entry.spare) : SharedString();
  }

  SharedString intern(std::string_view text) {
    SharedString handle;
    internIf(text, false, handle);
    return handle;
  }
  // As intern, unless `text` holds a NUL byte: then false, and nothing is stored. Looks at the
  // text once for both.
  bool internWithoutNul(std::string_view text, SharedString& handle) {
    return internIf(text, true, handle);
  }

 private:
  static constexpr uint32_t kBatch = 1024;
  static constexpr size_t kKeptSlots = size_t{1} << 14;
  static constexpr unsigned kRecentBits = 10;
  static constexpr size_t kRecentPlaces = size_t{1} << kRecentBits;
  struct Entry {
    SharedString text;
    uint32_t spare = 0;  // references counted and not yet handed out
  };
  // A text of 4 to 32 bytes told by four words of it and its length: eight bytes from the start,
  // from 8 and from 16 (or from nearer the end when it is shorter), and the last eight. For a
  // text under 8 bytes, its first four and last four. No word reads outside the text.
  struct ShortKey {
    uint64_t words[4] = {};
    uint32_t size = 0;
    bool operator==(const ShortKey&) const = default;
  };
  // An entry to a cache line, holding its text and a batch of its own: a name met again is
  // handed out from the one line, without a look at the table's slots.
  struct alignas(64) Recent {
    ShortKey key;
    uint32_t spare = 0;  // references counted for this entry and not yet handed out
    SharedString text;   // empty when the entry is free (or was moved away)
  };
  Recent& recentFor(const ShortKey& key) { return recent_[recentPlace(key)]; }
  static bool knows(const Recent& entry, const ShortKey& key) {
    return entry.key == key && entry.text.identity() != nullptr;
  }
  bool internIf(std::string_view text, bool withoutNul, SharedString& handle) {
    if (text.empty()) return true;
    ShortKey key;
    const bool isShort = shortKey(text, key);
    Recent* entry = nullptr;
    bool nul = false;
    if (isShort) {
      entry = &recentFor(key);
      if (knows(*entry, key)) {
        handle = handOut(entry->text, entry->spare);
        return true;
      }
      nul = holdsNul(key);
    } else if (withoutNul) {
      nul = text.find('\0') != std::string_view::npos;
    }
    if (withoutNul && nul) return false;
    Entry& stored = entries_[index_
                                 .findOrAdd(
                                     hashName(text),
                                     [&](uint32_t at) { return entries_[at].text.view() == text; },
                                     [&] {
                                       entries_.push_back({SharedString(text), 0});
                                       return static_cast<uint32_t>(entries_.size() - 1);
                                     })
                                 .first];
    if (isShort && !nul) remember(*entry, key, stored.text);
    handle = handOut(stored.text, stored.spare);
    return true;
  }
  static bool shortKey(std::string_view text, ShortKey& key) {
    const size_t size = text.size();
    if (size < 4 || size > 32) return false;
    const char* p = text.data();
    key.size = static_cast<uint32_t>(size);
    if (size < 8) {
      uint32_t first, last;
      std::memcpy(&first, p, 4);
      std::memcpy(&last, p + size - 4, 4);
      key.words[0] = uint64_t{first} | uint64_t{last} << 32;
      return true;
    }
    std::memcpy(&key.words[0], p, 8);
    std::memcpy(&key.words[1], p + std::min<size_t>(8, size - 8), 8);
    std::memcpy(&key.words[2], p + std::min<size_t>(16, size - 8), 8);
    std::memcpy(&key.words[3], p + size - 8, 8);
    return true;
  }
  // Whether the text of `key` holds a NUL byte: its words cover every byte of it.
  static bool holdsNul(const ShortKey& key) {
    const auto zeroByte = [](uint64_t word) {
      return ((word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL) != 0;
    };
    if (zeroByte(key.words[0])) return true;
    if (key.size < 8) return false;
    return zeroByte(key.words[1]) || zeroByte(key.words[2]) || zeroByte(key.words[3]);
  }
  static size_t recentPlace(const ShortKey& key) {
    const uint64_t h =
        (key.words[0] * 0x9E3779B97F4A7C15ULL) ^ (key.words[3] * 0xBF58476D1CE4E5B9ULL) ^ key.size;
    return static_cast<size_t>((h ^ (h >> 32)) * 0xFF51AFD7ED558CCDULL >> (64 - kRecentBits));
  }
  void remember(Recent& entry, const ShortKey& key, const SharedString& text) {
    if (entry.spare > 0 && entry.text.identity() != nullptr) entry.text.dropReferences(entry.spare);
    entry.spare = 0;
    entry.key = key;
    entry.text = text;
  }
  // Lets go of the entries' texts and what is left of their batches. An entry moved away holds
  // no text, and its batch went with it.
  void forgetRecent() {
    for (Recent& entry : recent_) {
      if (entry.text.identity() == nullptr) {
        entry.spare = 0;
        continue;
      }
      if (entry.spare > 0) entry.text.dropReferences(std::exchange(entry.spare, 0));
      entry.text = SharedString();
    }
  }
  static SharedString handOut(const SharedString& text, uint32_t& spare) {
    if (spare == 0) {
      text.addReferences(kBatch);
      spare = kBatch;
    }
    --spare;
    return SharedString(text, SharedString::Counted{});
  }
  void releaseSpares() {
    for (Entry& stored : entries_)
      if (stored.spare > 0) stored.text.dropReferences(std::exchange(stored.spare, 0));
  }
  std::vector<Entry> entries_;  // in the order they were met
  FlatIndex<> index_;
  std::array<Recent, kRecentPlaces> recent_{};
};

}  // namespace tessel
