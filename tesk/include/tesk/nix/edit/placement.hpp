/// \file
/// Where a new item goes among the items of a set or a list when the caller
/// names its place: before a given item (with the comment lines just above
/// that item staying with it), after one, or at an index of a list as
/// Python's `list.insert` counts it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/edit/items.hpp"
#include "tesk/nix/edit/layout.hpp"
#include "tesk/nix/edit/names.hpp"
#include "tesk/nix/edit/path.hpp"

namespace Tesk::Nix::Edit {

/// Where the caller places a new binding: just before the first binding of
/// the sibling `name`, or just after its last one.
struct Neighbour {
  std::string name;
  bool after = false;
};

/// The items of `set` that define the member `name` of the set that the
/// names `prefix` lead to from `set`: bindings whose attribute path starts
/// with `prefix`, then `name`, and, for an empty prefix, an `inherit` that
/// takes `name`; in the order of the text.
inline std::vector<ts::Node> items_defining(const Names& names, ts::Node set,
                                            const std::vector<std::string>& prefix, const std::string& name) {
  std::vector<ts::Node> out;
  for (ts::Node item : names.items(set)) {
    if (item.getSymbol() == names.kinds().inherit) {
      bool takes = false;
      names.for_each_inherited(item,
                               [&](ts::Node, const std::string& taken) { takes = takes || taken == name; });
      if (takes && prefix.empty()) out.push_back(item);
      continue;
    }
    const std::optional<std::vector<std::string>> path =
        names.names_of(item.getChildByFieldId(names.kinds().path));
    if (path && path->size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), path->begin()) &&
        (*path)[prefix.size()] == name)
      out.push_back(item);
  }
  return out;
}

/// How many of the first names of `rest`, the names of a new binding in
/// `set`, some binding of `set` writes already (`services` of
/// `services.b.enable` beside `services.a.enable = true;`): at most all but
/// the last. The new binding's own name in the set they lead to is the next.
inline size_t names_defined(const Names& names, ts::Node set, const std::vector<std::string>& rest) {
  size_t most = 0;
  for (ts::Node item : names.items(set)) {
    if (item.getSymbol() != names.kinds().binding) continue;
    const std::optional<std::vector<std::string>> path =
        names.names_of(item.getChildByFieldId(names.kinds().path));
    if (!path) continue;
    const size_t limit = std::min(path->size(), rest.size() - 1);
    size_t shared = 0;
    while (shared < limit && (*path)[shared] == rest[shared]) ++shared;
    most = std::max(most, shared);
  }
  return most;
}

/// The position in a list of `size` elements that `list.insert(index, …)`
/// gives: a negative index counts from the end, and one beyond either end
/// stops there.
inline size_t insertion_index(int64_t index, size_t size) {
  const auto count = static_cast<int64_t>(size);
  if (index < 0) index = std::max<int64_t>(index + count, 0);
  return static_cast<size_t>(std::min(index, count));
}

/// Where a line that goes just before `item` starts: the start of its own
/// line, or of the comment lines right above it (with no blank line between),
/// which belong to it. None when something else stands before `item` on
/// its line.
inline std::optional<size_t> start_of_lines_before(std::string_view text, ts::Node item, size_t open) {
  const size_t start = item.getByteRange().start;
  size_t at = line_start(text, start);
  if (at < open || !only_blanks(text, at, start)) return std::nullopt;
  while (at > 0) {
    const size_t previous = line_start(text, at - 1);
    if (previous < open) break;
    size_t content = previous;
    while (content < at && is_blank(text[content])) ++content;
    if (content >= at || text[content] != '#') break;
    at = previous;
  }
  return at;
}

/// Inserts an item, written for its line's indentation by
/// `written(indentation, line_ends)` (`line_ends`: whether a line break
/// follows the item), into
/// `container` just before `before`, one of its items: on the same line in
/// a container written on one line or where `before` does not start its
/// line, otherwise on a line of its own above `before` and the comment lines
/// right above it, indented as `before`.
template <typename Written>
Spliced insert_before(Items& items, std::string_view text, const Path& path, ts::Node container,
                      ts::Node before, Written written) {
  const auto [open, close] = items.delimiters(container);
  const bool one_line = line_start(text, open) == line_start(text, close);
  const size_t start = before.getByteRange().start;
  const std::optional<size_t> line = one_line ? std::nullopt : start_of_lines_before(text, before, open);
  if (!line) return items.splice(start, start, written(indentation_at(text, start), false) + " ", path);
  const std::string indentation(indentation_at(text, start));
  return items.splice(*line, *line,
                      indentation + written(indentation, true) + std::string(line_break_of(text)), path);
}

/// Inserts an element, written for its line's indentation by `written`,
/// into `list` so that it becomes element `at` (at most the list's length):
/// after the element before it, as appending places it, or, at the start of
/// a list that has elements, before the first.
template <typename Written>
Spliced insert_element(Items& items, const Names& names, std::string_view text, const Path& path,
                       ts::Node list, size_t at, Written written, std::string_view step) {
  const std::vector<ts::Node> elements = names.items(list);
  if (at == 0 && !elements.empty()) return insert_before(items, text, path, list, elements.front(), written);
  const std::optional<ts::Node> after = at == 0 ? std::nullopt : std::optional(elements[at - 1]);
  return items.insert(path, list, after, written, step);
}

}  // namespace Tesk::Nix::Edit
