/// \file
/// The bindings of a set (or of a `let`) that a name concerns, through the
/// set's index: kept across edits for large sets, built for each lookup in
/// small ones.
#pragma once

#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <vector>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/edit/names.hpp"
#include "tesk/nix/edit/set_index.hpp"

namespace Tesk::Nix::Edit {

class SetLookup {
 public:
  /// Looks names up in sets of the tree that `names` reads, keeping the
  /// indexes of large sets in `indexes`, which must describe that tree.
  SetLookup(const Names& names, SetIndexes& indexes) : names_(names), indexes_(indexes) {}

  /// The index of `set` (an attribute set or a `let`), built when none is kept.
  /// Valid while this lookup lives and the tree is not edited.
  const SetIndex& index_of(ts::Node set) {
    const ts::Extent<uint32_t> range = set.getByteRange();
    if (SetIndex* kept = indexes_.find(range.start); kept && kept->end == range.end) return *kept;
    SetIndex index;
    index.start = range.start;
    index.end = range.end;
    index.reserve(set.getChildCount());
    // One cursor for the whole walk: a cursor per item would cost an allocation each.
    ts::Cursor cursor = set.getCursor();
    if (cursor.gotoFirstChild()) {
      do {
        const ts::Node item = cursor.getCurrentNode();
        if (item.getSymbol() != names_.kinds().binding) {
          add(index, item);
          continue;
        }
        // A binding starts with its first name: a name as written there is
        // read off the text, which costs far less than stepping into the tree.
        const std::string_view written = identifier_at(item.getByteRange().start);
        if (!written.empty()) {
          const auto number = static_cast<uint32_t>(index.items.size());
          index.items.push_back({item.getByteRange().start, item.getByteRange().end});
          index.name(number, written);
        } else {
          add(index, item);
        }
      } while (cursor.gotoNextSibling());
    }
    if (index.items.size() >= SetIndexes::KEPT_FROM_ITEMS) return indexes_.keep(std::move(index));
    return scanned_.emplace_back(std::move(index));
  }

  /// Adds `item` to `index` when it is a binding or an inherit; false when it is neither.
  bool add(SetIndex& index, ts::Node item) const {
    const NixKinds& kinds = names_.kinds();
    const ts::Symbol kind = item.getSymbol();
    if (kind != kinds.binding && kind != kinds.inherit) return false;
    if (kind == kinds.inherit) {
      const auto number = static_cast<uint32_t>(index.items.size());
      const ts::Extent<uint32_t> bytes = item.getByteRange();
      index.items.push_back({bytes.start, bytes.end});
      names_.for_each_inherited(item, [&](ts::Node, const std::string& name) { index.name(number, name); });
      return true;
    }
    const ts::Node path = item.getChild(0);
    add_binding(index, item, path.getChildCount() > 0 ? std::optional(path.getChild(0)) : std::nullopt);
    return true;
  }

 private:
  /// The identifier that starts at byte `at`, as Nix lexes one
  /// (`[A-Za-z_][A-Za-z0-9_'-]*`); empty when none starts there.
  std::string_view identifier_at(size_t at) const {
    const std::string_view source = names_.source();
    const auto is_start = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    const auto is_inside = [&](char c) {
      return is_start(c) || (c >= '0' && c <= '9') || c == '\'' || c == '-';
    };
    if (at >= source.size() || !is_start(source[at])) return {};
    size_t end = at + 1;
    while (end < source.size() && is_inside(source[end])) ++end;
    return source.substr(at, end - at);
  }

  /// Adds the binding `item`, whose first attribute name is `first`.
  void add_binding(SetIndex& index, ts::Node item, std::optional<ts::Node> first) const {
    const auto number = static_cast<uint32_t>(index.items.size());
    const ts::Extent<uint32_t> bytes = item.getByteRange();
    index.items.push_back({bytes.start, bytes.end});
    if (first && first->getSymbol() == names_.kinds().identifier) {
      index.name(number, first->getSourceRange(names_.source()));
    } else if (std::optional<std::string> name = first ? names_.name_of(*first) : std::nullopt) {
      index.name(number, *name);
    } else if (!index.first_evaluated || index.items[*index.first_evaluated].start > bytes.start) {
      index.first_evaluated = number;
    }
  }

 public:
  /// Whether `set` has an item whose first name (or inherited name) is `name`.
  bool defines(ts::Node set, const std::string& name) { return index_of(set).defines(name); }

  /// The item of `set` that an index places at `item`.
  static ts::Node item_at(ts::Node set, SetIndex::Item item) {
    return set.getNamedDescendantForByteRange(item.start, item.end);
  }

 private:
  const Names& names_;
  SetIndexes& indexes_;
  std::list<SetIndex> scanned_;  // the indexes of small sets, for this lookup's life only
};

}  // namespace Tesk::Nix::Edit
