/// \file
/// An insertion-ordered hash map whose entries, index nodes and buckets all
/// live in one arena: lookups go through a hash index, iteration follows the
/// order in which keys were first inserted.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <iterator>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

#include "tesk/collections/arena.hpp"
#include "tesk/collections/policies.hpp"

namespace CollectionsVop {

/// Entries are kept in a list in insertion order; `index_` maps keys to their
/// entries. No entry is ever removed, and overwriting a value keeps its
/// position. The index is built lazily, in the map's arena: it covers the
/// first `indexed_` entries, and a lookup indexes the rest first, so a map
/// that is only filled and iterated (as when converting from Python) never
/// hashes a key. Small maps, the usual record of a few fields, are scanned
/// instead and have no index at all, which keeps a map, and so every value,
/// small. `V` may be incomplete where the map is declared, so values can hold
/// maps.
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
  using const_iterator = typename EntryList::const_iterator;
  /// Maps of at most this many entries find keys by scanning them.
  static constexpr size_t LINEAR_LIMIT = 8;

  /// An empty map bound to `alloc`'s arena, which must outlive it.
  explicit Map(const Alloc& alloc) : data_(EntryAlloc(alloc)) {}

  /// A deep copy in the source's arena; its index will cover its own entries.
  Map(const Map& other) : data_(other.data_) {}

  /// Takes over the entries and the index; allocates nothing. The source is
  /// left empty and still bound to its arena.
  Map(Map&& other) noexcept
      : data_(std::move(other.data_)),
        index_(std::exchange(other.index_, nullptr)),
        indexed_(std::exchange(other.indexed_, 0)) {}

  ~Map() { forget_index(); }

  Map& operator=(const Map& other) {
    if (this != &other) {
      forget_index();
      data_ = other.data_;
    }
    return *this;
  }

  /// Within one arena the storage changes hands. Across arenas this map keeps
  /// its own: entries are moved into it and it will index them afresh.
  Map& operator=(Map&& other) noexcept {
    if (this == &other) return *this;
    const bool same_arena = data_.get_allocator() == other.data_.get_allocator();
    data_ = std::move(other.data_);
    forget_index();
    if (same_arena) {
      index_ = std::exchange(other.index_, nullptr);
      indexed_ = std::exchange(other.indexed_, 0);
    } else {
      other.forget_index();
    }
    return *this;
  }

  /// The value of `key`; a missing key first gets a default value, appended
  /// at the end of the order.
  V& operator[](const K& key)
    requires(!Policy::immutable)
  {
    if (auto found = find(key); found != data_.end()) return found->second;
    return append(key, V());
  }

  /// Sets `key` to `value`: an existing entry keeps its key and position and
  /// has its value move-assigned; a missing key is appended.
  void insert(const K& key, V value) { _bulk_insert(key, std::move(value)); }

  /// Appends an entry for `key` without looking it up: the caller must know
  /// that the map does not hold it, or the map ends up with the key twice.
  /// Checked in debug builds.
  V& append_new(const K& key, V value) {
    assert(std::none_of(data_.begin(), data_.end(),
                        [&key](const Entry& e) { return KeyEqual()(e.first, key); }) &&
           "append_new: the map holds the key already");
    return append(key, std::move(value));
  }

  /// The entry of `key`, or `end()`.
  iterator find(const K& key) {
    if (data_.size() <= LINEAR_LIMIT) {
      const KeyEqual equal;
      for (auto it = data_.begin(); it != data_.end(); ++it) {
        if (equal(it->first, key)) return it;
      }
      return data_.end();
    }
    Index& index = catch_up_index();
    auto found = index.find(key);
    return found == index.end() ? data_.end() : found->second;
  }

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

  V& append(const K& key, V value) { return data_.emplace_back(key, std::move(value)).second; }

  /// The index, created on first use, after indexing the entries appended
  /// since the last lookup: the last ones.
  Index& catch_up_index() {
    if (index_ == nullptr) {
      IndexObjectAlloc alloc(data_.get_allocator());
      index_ = std::allocator_traits<IndexObjectAlloc>::allocate(alloc, 1);
      std::construct_at(index_, IndexAlloc(data_.get_allocator()));
    }
    if (indexed_ != data_.size()) {
      auto it = data_.end();
      std::advance(it, -static_cast<std::ptrdiff_t>(data_.size() - indexed_));
      for (; it != data_.end(); ++it) index_->emplace(it->first, it);
      indexed_ = data_.size();
    }
    return *index_;
  }

  /// Drops the index; its memory stays in the arena, as all memory does.
  void forget_index() noexcept {
    if (index_ != nullptr) std::destroy_at(index_);
    index_ = nullptr;
    indexed_ = 0;
  }

  using IndexObjectAlloc = typename std::allocator_traits<Alloc>::template rebind_alloc<Index>;

  EntryList data_;
  Index* index_ = nullptr;  // in the arena; only maps that were searched past LINEAR_LIMIT have one
  size_t indexed_ = 0;      // how many of the first entries `index_` covers
};

}  // namespace CollectionsVop
