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
    const NixKinds& kinds = names_.kinds();
    ts::Cursor cursor = set.getCursor();
    if (cursor.gotoFirstChild()) {
      do {
        const ts::Node item = cursor.getCurrentNode();
        const ts::Symbol kind = item.getSymbol();
        if (kind != kinds.binding && kind != kinds.inherit) continue;
        const auto position = static_cast<uint32_t>(index.items.size());
        const ts::Extent<uint32_t> bytes = item.getByteRange();
        index.items.push_back({bytes.start, bytes.end});
        if (kind == kinds.inherit) {
          names_.for_each_inherited(
              item, [&](ts::Node, const std::string& name) { index.by_name[name].push_back(position); });
        } else if (std::optional<std::string> first = names_.first_name(item)) {
          index.by_name[*first].push_back(position);
        } else if (!index.first_evaluated) {
          index.first_evaluated = position;
        }
      } while (cursor.gotoNextSibling());
    }
    if (index.items.size() >= SetIndexes::KEPT_FROM_ITEMS) return indexes_.keep(std::move(index));
    return scanned_.emplace_back(std::move(index));
  }

  /// Whether `set` has an item whose first name (or inherited name) is `name`.
  bool defines(ts::Node set, const std::string& name) { return index_of(set).by_name.contains(name); }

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
