/// \file
/// An insertion-ordered hash map whose entries, index nodes and buckets all
/// live in one arena: lookups go through a hash index, iteration follows the
/// order in which keys were first inserted.
#pragma once

#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

#include "tesk/collections/arena.hpp"
#include "tesk/collections/policies.hpp"

namespace CollectionsVop {

/// Entries are kept in a list in insertion order; `index_` maps each key to its
/// entry. No entry is ever removed, and overwriting a value keeps its position.
/// Small maps, the usual record of a few fields, find keys by scanning their
/// entries and keep the index empty until they outgrow `LINEAR_LIMIT`.
/// `V` may be incomplete where the map is declared, so values can hold maps.
template <typename K, typename V, typename Policy, typename Hash, typename KeyEqual, typename Alloc>
class Map {
  static_assert(Policy::ordered, "only the insertion-ordered layout is implemented");

 public:
  using Entry = std::pair<K, V>;

 private:
  using EntryAlloc = typename std::allocator_traits<Alloc>::template rebind_alloc<Entry>;
  using EntryList = std::list<Entry, EntryAlloc>;
  using IndexValue = std::pair<const K, typename EntryList::iterator>;
  using IndexAlloc = typename std::allocator_traits<Alloc>::template rebind_alloc<IndexValue>;
  using Index = std::unordered_map<K, typename EntryList::iterator, Hash, KeyEqual, IndexAlloc>;

 public:
  using iterator = typename EntryList::iterator;
  static constexpr size_t LINEAR_LIMIT = 8;
  using const_iterator = typename EntryList::const_iterator;

  /// An empty map bound to `alloc`'s arena, which must outlive it.
  explicit Map(const Alloc& alloc) : data_(EntryAlloc(alloc)), index_(IndexAlloc(alloc)) {}

  /// A deep copy in the source's arena, with an index over its own entries.
  Map(const Map& other) : data_(other.data_), index_(other.index_.get_allocator()) { rebuild_index(); }

  /// Takes over the entries and the index; allocates nothing. The source is
  /// left empty and still bound to its arena.
  Map(Map&& other) noexcept = default;

  Map& operator=(const Map& other) {
    if (this != &other) {
      data_ = other.data_;
      rebuild_index();
    }
    return *this;
  }

  /// Within one arena the storage changes hands. Across arenas this map keeps
  /// its own: entries are moved into it and the index is rebuilt.
  Map& operator=(Map&& other) noexcept {
    if (this == &other) return *this;
    const bool same_arena = data_.get_allocator() == other.data_.get_allocator();
    data_ = std::move(other.data_);
    if (same_arena) {
      index_ = std::move(other.index_);
    } else {
      rebuild_index();
    }
    return *this;
  }

  /// The value of `key`; a missing key first gets a default value, appended
  /// at the end of the order.
  V& operator[](const K& key)
    requires(!Policy::immutable)
  {
    if (auto found = find(key); found != data_.end()) return found->second;
    return append(key, V())->second;
  }

  /// Sets `key` to `value`: an existing entry keeps its key and position and
  /// has its value move-assigned; a missing key is appended.
  void insert(const K& key, V value) { _bulk_insert(key, std::move(value)); }

  iterator begin() { return data_.begin(); }
  iterator end() { return data_.end(); }
  const_iterator begin() const { return data_.begin(); }
  const_iterator end() const { return data_.end(); }
  bool empty() const { return data_.empty(); }
  size_t size() const { return data_.size(); }

 private:
  void _bulk_insert(const K& key, V value) {
    if (auto found = find(key); found != data_.end()) {
      found->second = std::move(value);
      return;
    }
    append(key, std::move(value));
  }

  iterator find(const K& key) {
    if (data_.size() > LINEAR_LIMIT) {
      auto found = index_.find(key);
      return found == index_.end() ? data_.end() : found->second;
    }
    const KeyEqual equal;
    for (auto it = data_.begin(); it != data_.end(); ++it) {
      if (equal(it->first, key)) return it;
    }
    return data_.end();
  }

  iterator append(const K& key, V value) {
    data_.emplace_back(key, std::move(value));
    auto last = std::prev(data_.end());
    if (data_.size() == LINEAR_LIMIT + 1) {
      rebuild_index();
    } else if (data_.size() > LINEAR_LIMIT) {
      index_.emplace(key, last);
    }
    return last;
  }

  /// Indexes every entry of a map too large to scan, and none of a small one.
  void rebuild_index() {
    index_.clear();
    if (data_.size() <= LINEAR_LIMIT) return;
    for (auto it = data_.begin(); it != data_.end(); ++it) index_.emplace(it->first, it);
  }

  EntryList data_;
  Index index_;
};

}  // namespace CollectionsVop
