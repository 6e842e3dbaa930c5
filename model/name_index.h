// The map from structure names to positions: the entries in one list and a FlatIndex over them,
// so a file of a million structures costs no node allocation per name. Its interface is the
// part of std::unordered_map the system uses.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/flat_table.h"
#include "model/shared_string.h"

namespace tessel {

class NameIndex {
 public:
  using value_type = std::pair<std::string, int32_t>;
  // The entries in the order they were added.
  using iterator = std::vector<value_type>::const_iterator;
  using const_iterator = iterator;

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  void clear() {
    entries_.clear();
    index_.clear(0);
  }
  void reserve(size_t count) {
    entries_.reserve(count);
    index_.reserve(count);
  }
  iterator begin() const { return entries_.begin(); }
  iterator end() const { return entries_.end(); }

  iterator find(std::string_view name) const {
    const uint32_t at =
        index_.find(hashName(name), [&](uint32_t at) { return entries_[at].first == name; });
    return at == FlatIndex<>::kNone ? end() : begin() + at;
  }
  size_t count(std::string_view name) const { return find(name) == end() ? 0 : 1; }
  const int32_t& at(std::string_view name) const {
    iterator found = find(name);
    if (found == end()) throw std::out_of_range("NameIndex::at: no such name");
    return found->second;
  }
  // Inserts (name, position) unless the name is present; the entry and whether it was inserted.
  std::pair<iterator, bool> try_emplace(std::string_view name, int32_t position) {
    const auto [at, added] = add(name, position);
    return {begin() + at, added};
  }
  int32_t& operator[](std::string_view name) { return entries_[add(name, 0).first].second; }

 private:
  std::pair<uint32_t, bool> add(std::string_view name, int32_t position) {
    const auto equal = [&](uint32_t at) { return entries_[at].first == name; };
    return index_.findOrAdd(hashName(name), equal, [&] {
      entries_.emplace_back(std::string(name), position);
      return static_cast<uint32_t>(entries_.size() - 1);
    });
  }

  std::vector<value_type> entries_;
  FlatIndex<> index_;
};

}  // namespace tessel
