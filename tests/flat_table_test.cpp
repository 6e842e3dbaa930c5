// The one hash table: what was added is found again across growth and clearing, whatever the
// hashes, with the indexes the caller's list gave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/flat_table.h"
#include "model/shared_string.h"

namespace tessel::testing {
namespace {

// A caller's list of keys with the table over it, hashed by `hash`.
template <class Hash>
struct Keys {
  std::vector<std::string> list;
  FlatIndex<Hash> index;
  Hash (*hash)(const std::string&);

  std::pair<uint32_t, bool> add(const std::string& key) {
    return index.findOrAdd(
        hash(key), [&](uint32_t at) { return list[at] == key; },
        [&] {
          list.push_back(key);
          return static_cast<uint32_t>(list.size() - 1);
        });
  }
  uint32_t find(const std::string& key) const {
    return index.find(hash(key), [&](uint32_t at) { return list[at] == key; });
  }
};

uint64_t fullHash(const std::string& key) {
  return hashName(key);
}
uint32_t lowHalf(const std::string& key) {
  return static_cast<uint32_t>(hashName(key));
}
// Every key in one probe chain: only the comparison tells them apart.
uint64_t oneHash(const std::string&) {
  return 0x5555;
}
// Keys two apart share a slot and a hash.
uint32_t pairedHash(const std::string& key) {
  const bool numbered = key.size() > 1 && key[1] >= '0' && key[1] <= '9';
  return numbered ? static_cast<uint32_t>(std::stoul(key.substr(1)) / 2 * 0x9E3779B9u) : 1u;
}

template <class Hash>
void addsAndFindsAgain(Hash (*hash)(const std::string&), size_t count) {
  Keys<Hash> keys{{}, {}, hash};
  EXPECT_EQ(keys.find("k0"), FlatIndex<Hash>::kNone);  // empty, no slots yet
  for (size_t i = 0; i < count; ++i) {
    const auto [at, added] = keys.add("k" + std::to_string(i));
    ASSERT_TRUE(added) << i;
    ASSERT_EQ(at, i);
  }
  EXPECT_EQ(keys.index.size(), count);
  // Never more than half full, a power of two.
  EXPECT_LE(2 * count, keys.index.capacity());
  EXPECT_EQ(keys.index.capacity() & (keys.index.capacity() - 1), 0u);
  for (size_t i = 0; i < count; ++i) {
    const std::string key = "k" + std::to_string(i);
    ASSERT_EQ(keys.find(key), i) << key;
    const auto [at, added] = keys.add(key);
    ASSERT_FALSE(added) << key;
    ASSERT_EQ(at, i) << key;
  }
  EXPECT_EQ(keys.list.size(), count);  // nothing added twice
  EXPECT_EQ(keys.find("k" + std::to_string(count)), FlatIndex<Hash>::kNone);
  EXPECT_EQ(keys.find("absent"), FlatIndex<Hash>::kNone);
}

TEST(FlatIndex, FindsEveryKeyAddedAcrossGrowth) {
  {
    SCOPED_TRACE("64-bit hashes");
    addsAndFindsAgain(&fullHash, 100000);
  }
  {
    SCOPED_TRACE("32-bit hashes");
    addsAndFindsAgain(&lowHalf, 100000);
  }
  {
    SCOPED_TRACE("one hash for all: one long probe chain");
    addsAndFindsAgain(&oneHash, 500);
  }
  {
    SCOPED_TRACE("pairs sharing a hash");
    addsAndFindsAgain(&pairedHash, 5000);
  }
}

TEST(FlatIndex, ProbeChainsWrapAroundTheEnd) {
  // Hashes that all choose the last slot: the chain goes on from the first one.
  Keys<uint64_t> keys{{}, {}, [](const std::string&) { return ~uint64_t{0}; }};
  keys.index.reserve(8);
  const size_t capacity = keys.index.capacity();
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(keys.add("w" + std::to_string(i)).second);
  EXPECT_EQ(keys.index.capacity(), capacity);
  for (uint32_t i = 0; i < 8; ++i)
    EXPECT_EQ(keys.find("w" + std::to_string(i)), i);
  EXPECT_EQ(keys.find("w8"), FlatIndex<uint64_t>::kNone);
}

TEST(FlatIndex, ReserveMakesRoomWithoutGrowingLater) {
  Keys<uint64_t> keys{{}, {}, &fullHash};
  keys.index.reserve(1000);
  const size_t capacity = keys.index.capacity();
  EXPECT_GE(capacity, 2000u);
  EXPECT_LT(capacity, 4096u);
  for (int i = 0; i < 1000; ++i)
    keys.add("r" + std::to_string(i));
  EXPECT_EQ(keys.index.capacity(), capacity);
  keys.index.reserve(10);  // less than it has: nothing changes
  EXPECT_EQ(keys.index.capacity(), capacity);
  EXPECT_EQ(keys.find("r999"), 999u);
}

TEST(FlatIndex, ClearForgetsEverythingAndKeepsOrLetsGoOfTheSlots) {
  for (size_t kept : {size_t{1} << 20, size_t{0}}) {
    SCOPED_TRACE(kept);
    Keys<uint64_t> keys{{}, {}, &fullHash};
    for (int i = 0; i < 100; ++i)
      keys.add("c" + std::to_string(i));
    const size_t capacity = keys.index.capacity();
    keys.index.clear(kept);
    keys.list.clear();
    EXPECT_TRUE(keys.index.empty());
    EXPECT_EQ(keys.index.capacity(), kept == 0 ? 0 : capacity);
    EXPECT_EQ(keys.find("c5"), FlatIndex<uint64_t>::kNone);
    // Filled again, in another order, the indexes are the new list's.
    for (int i = 99; i >= 0; --i)
      EXPECT_TRUE(keys.add("c" + std::to_string(i)).second);
    EXPECT_EQ(keys.find("c99"), 0u);
    EXPECT_EQ(keys.find("c0"), 99u);
  }
}

}  // namespace
}  // namespace tessel::testing
