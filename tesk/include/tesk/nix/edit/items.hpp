/// \file
/// Inserting and removing the items of sets, `let`s, lists, `inherit`s and
/// function formals, with the layout around them kept: an item goes on a
/// line of its own where the container is written on several lines; a
/// removed item takes its line (and a comment after it) where it stood alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/edit/layout.hpp"
#include "tesk/nix/edit/names.hpp"
#include "tesk/nix/edit/path.hpp"
#include "tesk/nix/edit/text_tree.hpp"

namespace Tesk::Nix::Edit {

/// Byte ranges of a text, start and end.
using Ranges = std::vector<std::pair<size_t, size_t>>;

/// A splice done: `length` bytes written at `start` in place of `replaced`.
struct Spliced {
  size_t start, length;
  std::string replaced;
};

class Items {
 public:
  /// Edits `document`, whose tree `names` reads; both must outlive this.
  Items(TextTree& document, const Names& names) : document_(document), names_(names) {}

  /// Inserts an item (a binding, an element), written for its line's
  /// indentation by `written`, into `container` after `after`, or after its
  /// last item: on the same line in a container written on one line,
  /// otherwise on a line of its own, indented as the item before it.
  /// `written(indentation)` gives the item's text; a `written` that also
  /// takes a bool is told whether a line break follows the item.
  template <typename Written>
  Spliced insert(const Path& path, ts::Node container, std::optional<ts::Node> after, Written item_text,
                 std::string_view step) {
    const auto written = [&item_text](std::string_view indentation, bool line_ends) {
      if constexpr (std::is_invocable_v<Written&, std::string_view, bool>) {
        return item_text(indentation, line_ends);
      } else {
        return item_text(indentation);
      }
    };
    const std::string& text = document_.text();
    const std::vector<ts::Node> items = names_.items(container);
    if (!after && !items.empty()) after = items.back();
    const auto [open, close] = delimiters(container);
    const bool one_line = line_start(text, open) == line_start(text, close);
    const std::string line_break(line_break_of(text));
    if (!after) {
      if (one_line) return splice(open, close, " " + written(indentation_at(text, open), false) + " ", path);
      const std::string indentation = std::string(indentation_at(text, close)) + std::string(step);
      const size_t at = line_start(text, close);
      if (only_blanks(text, at, close))
        return splice(at, at, indentation + written(indentation, true) + line_break, path);
      return splice(close, close, line_break + indentation + written(indentation, false) + " ", path);
    }
    const size_t end = after->getByteRange().end;
    if (one_line) return splice(end, end, " " + written(indentation_at(text, end), false), path);
    const std::string indentation(indentation_at(text, after->getByteRange().start));
    // After what else stands on the line (a comment), unless the container ends there.
    const bool container_ends_on_line = close < line_end(text, end);
    const size_t at = container_ends_on_line ? end : line_end(text, end);
    return splice(at, at, line_break + indentation + written(indentation, !container_ends_on_line), path);
  }

  /// Splices as `TextTree::splice` does, saying what it replaced.
  Spliced splice(size_t start, size_t end, const std::string& replacement, const Path& path) {
    Spliced done{start, replacement.size(), document_.text().substr(start, end - start)};
    document_.splice(start, end, replacement, path);
    return done;
  }

  /// The bytes that removing `item` from `container` removes. An item of a
  /// set, a `let` or a list goes with a `#` comment after it on its line,
  /// and with its whole line where nothing else stands on it; a name of an
  /// `inherit` with the blanks before it; a formal with its comma.
  std::pair<size_t, size_t> range_of(ts::Node item, ts::Node container) const {
    const NixKinds& kinds = names_.kinds();
    if (container.getSymbol() == kinds.inherit) return with_blanks_before(item);
    if (container.getSymbol() == kinds.formals) return with_comma(item, container);
    return removal_range(item);
  }

  /// Removes `items`, each with its container (see `range_of`); a set or a
  /// list left empty is written `{ }` or `[ ]`. One splice.
  Spliced remove(const Path& path, const std::vector<std::pair<ts::Node, ts::Node>>& removed) {
    const std::string& text = document_.text();
    const NixKinds& kinds = names_.kinds();
    Ranges ranges;
    for (const auto& [item, container] : removed) ranges.push_back(range_of(item, container));
    for (const auto& [item, container] : removed) {
      if (container.getSymbol() != kinds.attrset && container.getSymbol() != kinds.list) continue;
      const std::vector<ts::Node> items = names_.items(container);
      const bool emptied = std::all_of(items.begin(), items.end(), [&](ts::Node left) {
        return std::any_of(removed.begin(), removed.end(),
                           [&](const auto& gone) { return gone.first == left; });
      });
      const auto [open, close] = delimiters(container);
      if (emptied && !keeps_comment(container, ranges)) ranges.push_back({open, close});
    }
    std::sort(ranges.begin(), ranges.end());
    Ranges merged;
    for (const auto& range : ranges) {
      if (!merged.empty() && range.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, range.second);
      } else {
        merged.push_back(range);
      }
    }
    const size_t from = merged.front().first, to = merged.back().second;
    std::string replacement;
    size_t at = from;
    for (const auto& [start, end] : merged) {
      replacement.append(text, at, start - at);
      // An emptied container keeps a space between its brackets.
      if (start > 0 && end < text.size() && is_open(text[start - 1]) && is_close(text[end]))
        replacement += ' ';
      at = end;
    }
    return splice(from, to, replacement, path);
  }

  /// Where the inside of a set or a list starts and ends: after its opening
  /// bracket, before its closing one.
  std::pair<size_t, size_t> delimiters(ts::Node container) const {
    const NixKinds& kinds = names_.kinds();
    size_t open = 0, close = 0;
    for (ts::Node child : ts::Children{container}) {
      const ts::Symbol kind = child.getSymbol();
      if (kind == kinds.open_brace || kind == kinds.open_bracket) open = child.getByteRange().end;
      if (kind == kinds.close_brace || kind == kinds.close_bracket) close = child.getByteRange().start;
    }
    return {open, close};
  }

 private:
  static bool is_open(char c) { return c == '{' || c == '['; }
  static bool is_close(char c) { return c == '}' || c == ']'; }

  /// Whether a comment in `container` lies outside every range of `removed`.
  bool keeps_comment(ts::Node container, const Ranges& removed) const {
    for (ts::Node child : ts::Children{container}) {
      if (child.getSymbol() != names_.kinds().comment) continue;
      const ts::Extent<uint32_t> range = child.getByteRange();
      if (std::none_of(removed.begin(), removed.end(), [&](const auto& gone) {
            return gone.first <= range.start && range.end <= gone.second;
          }))
        return true;
    }
    return false;
  }

  /// The bytes of `item` with the blanks and line breaks before it.
  std::pair<size_t, size_t> with_blanks_before(ts::Node item) const {
    const std::string& text = document_.text();
    size_t start = item.getByteRange().start;
    while (start > 0 && (is_blank(text[start - 1]) || text[start - 1] == '\n' || text[start - 1] == '\r'))
      --start;
    return {start, item.getByteRange().end};
  }

  /// The bytes of the formal `formal` with the comma after it and the
  /// blanks after that, or, for the last formal, with the comma before it.
  std::pair<size_t, size_t> with_comma(ts::Node formal, ts::Node formals) const {
    const std::string& text = document_.text();
    std::optional<ts::Node> before, after;
    bool seen = false;
    for (ts::Node child : ts::Children{formals}) {
      if (child.getSymbol() == names_.kinds().comment) continue;
      if (child == formal) {
        seen = true;
      } else if (!seen) {
        before = child;
      } else if (!after) {
        after = child;
      }
    }
    const ts::Extent<uint32_t> range = formal.getByteRange();
    if (after && after->getSourceRange(text) == ",") {
      size_t end = after->getByteRange().end;
      while (end < text.size() && (is_blank(text[end]) || text[end] == '\n' || text[end] == '\r')) ++end;
      return {range.start, end};
    }
    if (before && before->getSourceRange(text) == ",") return {with_blanks_before(*before).first, range.end};
    return with_blanks_before(formal);
  }

  /// The bytes that removing `item` removes: with a `#` comment after it on
  /// its line; the whole line where nothing else stands on it; otherwise the
  /// blanks before it, or after it where it starts its line.
  std::pair<size_t, size_t> removal_range(ts::Node item) const {
    const std::string& text = document_.text();
    const ts::Extent<uint32_t> range = item.getByteRange();
    size_t start = range.start, end = range.end;
    size_t after = end;
    while (after < text.size() && is_blank(text[after])) ++after;
    if (after < text.size() && text[after] == '#') end = line_end(text, after);
    const size_t first = line_start(text, start), last = line_end(text, end);
    const bool starts_line = only_blanks(text, first, start);
    if (starts_line && only_blanks(text, end, last)) return {first, after_line_break(text, last)};
    if (starts_line) {
      while (end < text.size() && is_blank(text[end])) ++end;
      return {start, end};
    }
    while (start > 0 && is_blank(text[start - 1])) --start;
    return {start, end};
  }

  TextTree& document_;
  const Names& names_;
};

}  // namespace Tesk::Nix::Edit
