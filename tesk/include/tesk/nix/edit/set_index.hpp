/// \file
/// The bindings of attribute sets by their first name, so that a path finds
/// its way through a set of thousands of bindings (a package set, a list of
/// maintainers) without reading every name. Kept across edits: an edit
/// inside one binding's value moves the offsets after it; any other edit of
/// a set drops that set's index, which is built again when next needed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Tesk::Nix::Edit {

/// The items of one set: where each lies, and which of them a name may
/// concern. Items are bindings and inherits, in the order of the text.
struct SetIndex {
  struct Item {
    uint32_t start, end;
  };
  uint32_t start = 0, end = 0;  // the set's own bytes
  std::vector<Item> items;
  /// The items whose first name (or, for an inherit, any name) is the key,
  /// as positions in `items`.
  std::unordered_map<std::string, std::vector<uint32_t>> by_name;
  /// The first binding whose first name needs evaluation, if any.
  std::optional<uint32_t> first_evaluated;

  /// Follows the replacement of the bytes [from, to) by `length` bytes;
  /// false when the index no longer holds and must be dropped.
  bool follow(uint32_t from, uint32_t to, uint32_t length) {
    const auto shift = [&](uint32_t& offset) { offset = offset - to + from + length; };
    if (to <= start) {
      shift(start);
      shift(end);
      for (Item& item : items) {
        shift(item.start);
        shift(item.end);
      }
      return true;
    }
    if (from >= end) return true;
    // Within the set: only a change strictly inside one item leaves the others as they were.
    const auto inside = std::find_if(items.begin(), items.end(),
                                     [&](const Item& item) { return item.start < from && to < item.end; });
    if (inside == items.end()) return false;
    shift(end);
    shift(inside->end);
    for (auto later = inside + 1; later != items.end(); ++later) {
      shift(later->start);
      shift(later->end);
    }
    return true;
  }
};

/// The indexes of the large sets a document's paths went through. Few sets
/// are large, so they are kept in a list and looked for by their first byte.
class SetIndexes {
 public:
  /// Sets with fewer items are scanned instead: keeping an index costs each
  /// edit a little, and small sets are read through faster than that.
  static constexpr size_t KEPT_FROM_ITEMS = 64;

  /// The index of the set at `start`, if one is kept.
  SetIndex* find(uint32_t start) {
    const auto found =
        std::find_if(sets_.begin(), sets_.end(), [&](const SetIndex& set) { return set.start == start; });
    return found == sets_.end() ? nullptr : &*found;
  }

  /// Keeps `index`, in place of any kept for a set at the same byte.
  SetIndex& keep(SetIndex index) {
    std::erase_if(sets_, [&](const SetIndex& set) { return set.start == index.start; });
    return sets_.emplace_back(std::move(index));
  }

  /// Follows the replacement of the bytes [from, to) by `length` bytes.
  void follow(uint32_t from, uint32_t to, uint32_t length) {
    std::erase_if(sets_, [&](SetIndex& set) { return !set.follow(from, to, length); });
  }

 private:
  std::list<SetIndex> sets_;  // a list, so that an index stays where it is while others come and go
};

}  // namespace Tesk::Nix::Edit
