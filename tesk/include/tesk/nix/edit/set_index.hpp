/// \file
/// The bindings of attribute sets (and `let`s) by their first name, so that
/// a path finds its way through a set of thousands of bindings (a package
/// set, a list of maintainers) without reading every name. Kept in step
/// with edits: an edit inside one binding's value moves the offsets after
/// it; a binding added between others, or bindings removed, are added to or
/// marked gone in the index; any other edit of a set drops that set's
/// index, which is built again when next needed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tesk::Nix::Edit {

/// The items of one set: where each lies, and which of them a name may
/// concern. Items are bindings and inherits; an item keeps its number for
/// the index's life (new ones are numbered after the others, removed ones
/// are marked gone), so items are in the order of the text only until the
/// first one is added.
struct SetIndex {
  static constexpr uint32_t NONE = UINT32_MAX;

  struct Item {
    uint32_t start, end;
    /// The next item with the same first name (or inherited name), or `NONE`.
    uint32_t next_named = NONE;
    bool gone = false;
  };
  uint32_t start = 0, end = 0;  // the set's own bytes
  std::vector<Item> items;
  /// The first binding whose first name needs evaluation, if any.
  std::optional<uint32_t> first_evaluated;

  /// Records that item `item` has the first (or inherited) name `name`.
  void name(uint32_t item, std::string_view name) {
    if ((names_count_ + 1) * 4 > slots_.size() * 3) grow();
    const auto hash = static_cast<uint32_t>(std::hash<std::string_view>{}(name));
    Slot& slot = slots_[slot_for(name, hash)];
    if (slot.first == NONE) {
      slot = {hash, static_cast<uint32_t>(spelled_.size()), static_cast<uint32_t>(name.size()), item};
      spelled_.append(name);
      ++names_count_;
      return;
    }
    uint32_t last = slot.first;
    while (items[last].next_named != NONE) last = items[last].next_named;
    if (last != item) items[last].next_named = item;
  }

  /// The items that `name` concerns, in the order of the text.
  std::vector<uint32_t> named(std::string_view name) const {
    std::vector<uint32_t> out;
    if (slots_.empty()) return out;
    const Slot& slot = slots_[slot_for(name, static_cast<uint32_t>(std::hash<std::string_view>{}(name)))];
    for (uint32_t item = slot.first; item != NONE; item = items[item].next_named)
      if (!items[item].gone && (out.empty() || out.back() != item)) out.push_back(item);
    std::sort(out.begin(), out.end(),
              [&](uint32_t a, uint32_t b) { return items[a].start < items[b].start; });
    return out;
  }

  /// Whether an item that is not gone has the name `name`.
  bool defines(std::string_view name) const { return !named(name).empty(); }

  void reserve(size_t count) {
    items.reserve(count);
    size_t slots = 16;
    while (slots * 3 < count * 4) slots *= 2;
    slots_.assign(slots, Slot{});
  }

  /// What an edit did to the index.
  enum class Followed { kept, dropped, grown };

  /// Follows the replacement of the bytes [from, to) by `replacement`:
  /// `dropped` when the index no longer holds; `grown` when it holds but
  /// for a new item, which the text at [`added.first`, `added.second`)
  /// (offsets after the edit) is, and which the caller must add.
  Followed follow(uint32_t from, uint32_t to, std::string_view replacement,
                  std::pair<uint32_t, uint32_t>& added) {
    const auto length = static_cast<uint32_t>(replacement.size());
    const auto shift = [&](uint32_t& offset) { offset = offset - to + from + length; };
    const auto shift_after = [&](uint32_t at) {
      for (Item& item : items) {
        if (item.start >= at) {
          shift(item.start);
          shift(item.end);
        }
      }
    };
    if (to <= start) {
      shift(start);
      shift(end);
      shift_after(0);
      return Followed::kept;
    }
    if (from >= end) return Followed::kept;
    if (from <= start || to >= end) return Followed::dropped;
    // A change strictly inside one item leaves the others as they were.
    const auto inside = std::find_if(items.begin(), items.end(), [&](const Item& item) {
      return !item.gone && item.start < from && to < item.end;
    });
    if (inside != items.end()) {
      shift(end);
      shift(inside->end);
      shift_after(to);
      return Followed::kept;
    }
    // Otherwise only whole items may go, and only blanks or one new item come.
    std::vector<uint32_t> removed;
    for (uint32_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      if (item.gone || item.end <= from || item.start >= to) continue;
      if (item.start < from || item.end > to) return Followed::dropped;
      removed.push_back(i);
    }
    const size_t first = replacement.find_first_not_of(" \t\r\n");
    if (first != std::string_view::npos && !removed.empty()) return Followed::dropped;
    for (const uint32_t i : removed) {
      if (first_evaluated == i) return Followed::dropped;
      items[i].gone = true;
    }
    shift(end);
    shift_after(to);
    if (first == std::string_view::npos) return Followed::kept;
    const size_t last = replacement.find_last_not_of(" \t\r\n");
    added = {from + static_cast<uint32_t>(first), from + static_cast<uint32_t>(last + 1)};
    return Followed::grown;
  }

 private:
  /// A name and the first item (by number) that has it; the others follow
  /// by `next_named`. Empty while `first` is `NONE`.
  struct Slot {
    uint32_t hash = 0;
    uint32_t spelled_at = 0, size = 0;
    uint32_t first = NONE;
  };

  /// Where the slot of `name` is, or the empty one where it would go.
  size_t slot_for(std::string_view name, uint32_t hash) const {
    const size_t mask = slots_.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (slot.first == NONE) return at;
      if (slot.hash == hash && std::string_view(spelled_).substr(slot.spelled_at, slot.size) == name)
        return at;
    }
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<size_t>(16, old.size() * 2), Slot{});
    const size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.first == NONE) continue;
      size_t at = slot.hash & mask;
      while (slots_[at].first != NONE) at = (at + 1) & mask;
      slots_[at] = slot;
    }
  }

  /// An open-addressing table, at most three quarters full: one allocation for all
  /// names rather than one per name, which a set of 100,000 would feel.
  std::vector<Slot> slots_;
  std::string spelled_;  // every name, one after the other
  size_t names_count_ = 0;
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

  /// An index that an edit left waiting for the item it added.
  struct Grown {
    SetIndex* index;
    std::pair<uint32_t, uint32_t> added;
  };

  /// Follows the replacement of the bytes [from, to) by `replacement`; the
  /// indexes that grew an item are returned, for `add` (or `drop`) once the
  /// tree is the new text's.
  std::vector<Grown> follow(uint32_t from, uint32_t to, std::string_view replacement) {
    std::vector<Grown> grown;
    std::erase_if(sets_, [&](SetIndex& set) {
      std::pair<uint32_t, uint32_t> added;
      const SetIndex::Followed followed = set.follow(from, to, replacement, added);
      if (followed == SetIndex::Followed::grown) grown.push_back({&set, added});
      return followed == SetIndex::Followed::dropped;
    });
    return grown;
  }

  /// Drops `index`, which no longer holds.
  void drop(const SetIndex* index) {
    std::erase_if(sets_, [&](const SetIndex& set) { return &set == index; });
  }

 private:
  std::list<SetIndex> sets_;  // a list, so that an index stays where it is while others come and go
};

}  // namespace Tesk::Nix::Edit
