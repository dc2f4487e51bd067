/// \file
/// A Nix document open for editing: its text and syntax tree, kept in step.
/// Each edit replaces the fewest bytes it can, lays out what it writes to
/// fit the text around it, and reparses incrementally; an edit that would
/// leave text that does not parse is undone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/bounded_parse.hpp"
#include "tesk/nix/edit/data_text.hpp"
#include "tesk/nix/edit/errors.hpp"
#include "tesk/nix/edit/finder.hpp"
#include "tesk/nix/edit/layout.hpp"
#include "tesk/nix/edit/path.hpp"
#include "tesk/nix/grammar.hpp"
#include "tesk/nix/literals.hpp"
#include "tesk/nix/merge.hpp"
#include "tesk/nix/not_data_error.hpp"
#include "tesk/nix/reader.hpp"
#include "tesk/nix/syntax_error.hpp"
#include "tesk/nix/value.hpp"
#include "tesk/nix/writer.hpp"
#include "tesk/utf8.hpp"

namespace Tesk::Nix::Edit {

/// What an edit writes: `data`, laid out as the writer lays it out, or, when
/// `data` is null, `expression`, Nix text written as it is.
struct NewValue {
  static NewValue of_data(const NixValue& data) { return {&data, {}}; }
  static NewValue of_expression(std::string_view expression) { return {nullptr, expression}; }

  const NixValue* data = nullptr;
  std::string_view expression = {};
};

class Document {
 public:
  /// Parses `text`, which is UTF-8 (as every Python str is). `reader` checks
  /// the text as it checks any document (throwing `SyntaxError` and the
  /// like) and reads values for `get`; it must outlive the document. Values
  /// returned by `get` live in its arena.
  Document(Reader& reader, std::string text)
      : reader_(reader),
        kinds_(NixKinds::resolve(load_nix_language(nullptr))),
        text_(std::move(text)),
        tree_(reader.parse_tree(text_)),
        parser_(load_nix_language(nullptr)) {}

  /// The current text.
  const std::string& text() const { return text_; }

  /// The bytes of the value at `path`. Throws as `get` does, and
  /// `EditError` when several bindings define the value.
  ts::Extent<size_t> locate(const Path& path) {
    const Found found = find_followable(path);
    if (found.empty()) throw PathNotFound(path, found.index_missing);
    const Found::Site& site = only_site(path, found);
    const ts::Extent<uint32_t> range = site.value.getByteRange();
    return {range.start, range.end};
  }

  /// The data at `path`, read strictly, merged from every binding that
  /// defines it; valid until the reader's arena is next reset. Throws
  /// `NotDataError` for a value outside the data subset, `EditError` for a
  /// path through one that cannot be followed, `PathNotFound` for a path
  /// that names nothing.
  NixValue get(const Path& path) {
    Found found = finder().find(root_value(path), path);
    if (found.obstacle && found.obstacle->is_target)
      throw NotDataError(text_, found.obstacle->node.getByteRange().start, found.obstacle->what);
    throw_obstacle(path, found);
    if (found.empty()) throw PathNotFound(path, found.index_missing);
    reader_.arena().reset();
    if (found.sites.size() == 1 && found.members.empty())
      return reader_.read_node(found.sites.front().value, text_, true);
    return merged(path, found);
  }

  /// Replaces the value at `path` by `value`, or adds a binding for it.
  /// A value that is not data is replaced only when `force`. Throws
  /// `EditError` for a refused edit, `PathNotFound` for a list index out of
  /// range.
  void set(const Path& path, NewValue value, bool force) {
    const Found found = find_followable(path);
    if (found.sites.size() == 1 && found.members.empty())
      return replace(path, found.sites.front(), value, force);
    if (!found.empty()) throw several_bindings(path, found);
    if (found.mismatch) throw mismatch_error(path, *found.mismatch);
    if (found.index_missing) throw PathNotFound(path, true);
    add_binding(path, found, value);
  }

  /// Removes the bindings that define the value at `path`, or the list
  /// element it names. Throws as `get` does, and `EditError` for the
  /// document's own value.
  void remove(const Path& path) {
    const Found found = find_followable(path);
    if (found.empty()) throw PathNotFound(path, found.index_missing);
    std::vector<std::pair<ts::Node, ts::Node>> removed;  // items and their containers
    for (const Found::Site& site : found.sites) {
      if (site.item.isNull()) throw EditError(path, "the document's value cannot be deleted");
      removed.emplace_back(site.item, site.container);
    }
    for (const Found::Member& member : found.members) removed.emplace_back(member.binding, member.container);
    remove_items(path, removed);
  }

  /// Adds `value` at the end of the list at `path`.
  void append(const Path& path, NewValue value) {
    const Found found = find_followable(path);
    if (found.empty()) throw PathNotFound(path, found.index_missing);
    const ts::Node list = finder().unwrap(only_site(path, found).value);
    if (list.getSymbol() != kinds_.list) {
      throw EditError(path, "append needs a list, and the value is " + finder().describe(list), text_,
                      list.getByteRange().start);
    }
    insert_item(path, list, std::nullopt, [&](std::string_view indentation) {
      return render(value, indentation, true, ts::Node(TSNode{}));
    });
  }

  /// Replaces `text()[start, end)` by `replacement` and reparses, reusing
  /// the tree outside the change. Undoes it and throws `EditError`, naming
  /// `path`, when the new text does not parse; refuses to cut a character
  /// or to write bytes that are not UTF-8.
  void splice(size_t start, size_t end, std::string_view replacement, const Path& path = {}) {
    // The runtime may read a broken sequence one way when it reparses and
    // another when it parses afresh, so the tree would no longer be the text's.
    if (!utf8::is_boundary(text_, start) || !utf8::is_boundary(text_, end) || !utf8::is_valid(replacement))
      throw EditError(path, "an edit replaces whole UTF-8 characters by UTF-8 text", text_, start);
    const TSPoint start_point = point_at(start);
    const TSInputEdit edit{
        .start_byte = static_cast<uint32_t>(start),
        .old_end_byte = static_cast<uint32_t>(end),
        .new_end_byte = static_cast<uint32_t>(start + replacement.size()),
        .start_point = start_point,
        .old_end_point = advance(start_point, std::string_view(text_).substr(start, end - start)),
        .new_end_point = advance(start_point, replacement),
    };
    const bool one_token = swaps_one_token(start, end, replacement);
    const std::string replaced = text_.substr(start, end - start);
    text_.replace(start, end - start, replacement);
    if (one_token) {
      // The edit stretches the token to its new text, and a fresh parse gives that tree.
      tree_.edit(edit);
      indexes_.follow(static_cast<uint32_t>(start), static_cast<uint32_t>(end),
                      static_cast<uint32_t>(replacement.size()));
      return;
    }
    ts::Tree edited = tree_.copy();
    edited.edit(edit);
    ts::Tree reparsed = parser_.reparseString(text_, edited);
    try {
      // The reader refuses what the tree does not show: a leading byte-order mark.
      refuse_byte_order_mark(text_);
      // The runtime may reuse a token lexed where fewer tokens were valid in
      // a place where a longer one now starts, so a reparse can find an
      // error that a fresh parse does not: the fresh parse decides.
      if (!reparsed || reparsed.hasError()) reparsed = parse_without_error(parser_, text_);
    } catch (const SyntaxError& error) {
      EditError refused(path,
                        "the edit would leave text that does not parse (" +
                            error.description.substr(error.description.rfind(": ") + 2) + ")",
                        text_, error.pos);
      text_.replace(start, replacement.size(), replaced);
      throw refused;
    }
    tree_ = std::move(reparsed);
    indexes_.follow(static_cast<uint32_t>(start), static_cast<uint32_t>(end),
                    static_cast<uint32_t>(replacement.size()));
  }

  /// Whether replacing `text()[start, end)` by `replacement` swaps one
  /// string, number or boolean for another of the same kind, between bytes
  /// that end any token: then no reparse is needed, which in a set of
  /// thousands of bindings costs far more than the edit (the runtime steps
  /// through every sibling on the way to the change). The tree is then the
  /// one a fresh parse gives, but that a swapped boolean's token still names
  /// the keyword it had; the edit marks it changed, so the next reparse
  /// reads it again, and nothing reads that name before.
  bool swaps_one_token(size_t start, size_t end, std::string_view replacement) {
    const ts::Node old = tree_.getRootNode().getNamedDescendantForByteRange(static_cast<uint32_t>(start),
                                                                            static_cast<uint32_t>(end));
    const ts::Extent<uint32_t> range = old.getByteRange();
    const ts::Symbol kind = old.getSymbol();
    if (range.start != start || range.end != end || old.getChildCount() != 0 ||
        (kind != kinds_.string && kind != kinds_.integer && kind != kinds_.floating &&
         kind != kinds_.boolean))
      return false;
    constexpr std::string_view DELIMITERS = " \t\r\n;=[]{}()";
    if (start == 0 || end == text_.size() || DELIMITERS.find(text_[start - 1]) == std::string_view::npos ||
        DELIMITERS.find(text_[end]) == std::string_view::npos)
      return false;
    const ts::Tree alone = parser_.parseString(replacement);
    const ts::Node root = alone.getRootNode();
    if (root.hasError() || root.getChildCount() != 1) return false;
    const ts::Node token = root.getChild(0);
    return token.getSymbol() == kind && token.getChildCount() == 0 && token.getByteRange().start == 0 &&
           token.getByteRange().end == replacement.size();
  }

  /// The syntax tree of the current text.
  const ts::Tree& tree() const { return tree_; }

 private:
  Finder finder() { return Finder(kinds_, text_, indexes_); }

  /// The document's value; throws `EditError` for a document without one.
  ts::Node root_value(const Path& path) const {
    for (ts::Node child : ts::Children{tree_.getRootNode()})
      if (child.isNamed() && child.getSymbol() != kinds_.comment) return child;
    throw EditError(path, "the document holds no value");
  }

  Found find_followable(const Path& path) {
    Found found = finder().find(root_value(path), path);
    throw_obstacle(path, found);
    return found;
  }

  void throw_obstacle(const Path& path, const Found& found) const {
    if (!found.obstacle) return;
    throw EditError(path, found.obstacle->what, text_, found.obstacle->node.getByteRange().start);
  }

  const Found::Site& only_site(const Path& path, const Found& found) const {
    if (found.sites.size() != 1 || !found.members.empty()) throw several_bindings(path, found);
    return found.sites.front();
  }

  EditError several_bindings(const Path& path, const Found& found) const {
    std::vector<size_t> starts;
    for (const Found::Site& site : found.sites) starts.push_back(site.item.getByteRange().start);
    for (const Found::Member& member : found.members) starts.push_back(member.binding.getByteRange().start);
    std::sort(starts.begin(), starts.end());
    if (found.sites.empty() && found.members.size() == 1) {
      return EditError(path, "defined only by a binding of a member; edit the member instead", text_,
                       starts.front());
    }
    std::string places;
    for (size_t i = 1; i < starts.size(); ++i) {
      const auto [line, column] = line_and_column(text_, starts[i]);
      places += (i == 1 ? "" : ", ") + std::to_string(line) + ":" + std::to_string(column);
    }
    return EditError(path, "defined by several bindings (also at " + places + "); edit their members instead",
                     text_, starts.front());
  }

  EditError mismatch_error(const Path& path, const Found::Obstacle& mismatch) const {
    return EditError(path, "the path goes into " + mismatch.what + ", which has no member there", text_,
                     mismatch.node.getByteRange().start);
  }

  /// The value of a path defined by several bindings: each one's value
  /// stored where it belongs, in the order of the text, as a set is built.
  NixValue merged(const Path& path, const Found& found) {
    const NixStr key = reader_.make_key(std::get<std::string>(path.back()));
    std::vector<std::pair<ts::Node, NixStrings>> parts;  // a value and where it goes
    for (const Found::Site& site : found.sites) parts.emplace_back(site.value, NixStrings{key});
    for (const Found::Member& member : found.members) {
      NixStrings where{key};
      const std::vector<std::string> names =
          *finder().names_of(member.binding.getChildByFieldId(kinds_.path));
      for (size_t i = member.covered; i < names.size(); ++i) where.push_back(reader_.make_key(names[i]));
      parts.emplace_back(member.binding.getChildByFieldId(kinds_.value), std::move(where));
    }
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) {
      return a.first.getByteRange().start < b.first.getByteRange().start;
    });
    nix::attrset holder(reader_.arena());
    for (auto& [node, where] : parts)
      store(holder, where, reader_.read_node(node, text_, true), reader_.arena());
    return holder[key];
  }

  void replace(const Path& path, const Found::Site& site, NewValue value, bool force) {
    if (!force) {
      try {
        reader_.arena().reset();
        reader_.read_node(site.value, text_, true);
      } catch (const NotDataError& e) {
        throw EditError(path,
                        "the value is not data (" +
                            e.description.substr(std::string_view("nix reader: ").size()) +
                            "), so replacing it may cut a link its author made; force replaces it",
                        text_, e.pos);
      }
    }
    const ts::Extent<uint32_t> range = site.value.getByteRange();
    const bool in_list = !site.container.isNull() && site.container.getSymbol() == kinds_.list;
    const std::string written = render(value, indentation_at(text_, range.start), in_list, site.value);
    if (std::string_view(text_).substr(range.start, range.end - range.start) == written) return;
    splice(range.start, range.end, written, path);
  }

  void add_binding(const Path& path, const Found& found, NewValue value) {
    std::string names;
    for (size_t i = found.consumed; i < path.size(); ++i) {
      const auto* name = std::get_if<std::string>(&path[i]);
      if (!name) throw EditError(path, "a list element cannot be created by its index; append adds one");
      names += (names.empty() ? "" : ".") + written_name(*name);
    }
    insert_item(path, found.scope, found.after, [&](std::string_view indentation) {
      return names + " = " + render(value, indentation, false, ts::Node(TSNode{})) + ";";
    });
  }

  /// Inserts an item (a binding, an element), written for its line's
  /// indentation by `written`, into `container` after `after`, or after its
  /// last item: on the same line in a container written on one line,
  /// otherwise on a line of its own, indented as the item before it.
  template <typename Written>
  void insert_item(const Path& path, ts::Node container, std::optional<ts::Node> after, Written written) {
    const std::vector<ts::Node> items = finder().items(container);
    if (!after && !items.empty()) after = items.back();
    const auto [open, close] = delimiters(container);
    const bool one_line = line_start(text_, open) == line_start(text_, close);
    const std::string_view line_break = line_break_of(text_);
    if (!after) {
      if (one_line) return splice(open, close, " " + written(indentation_at(text_, open)) + " ", path);
      const std::string indentation = std::string(indentation_at(text_, close)) + step();
      const size_t at = line_start(text_, close);
      if (only_blanks(text_, at, close)) {
        return splice(at, at, indentation + written(indentation) + std::string(line_break), path);
      }
      return splice(close, close, std::string(line_break) + indentation + written(indentation) + " ", path);
    }
    const size_t end = after->getByteRange().end;
    if (one_line) return splice(end, end, " " + written(indentation_at(text_, end)), path);
    const std::string indentation(indentation_at(text_, after->getByteRange().start));
    // After what else stands on the line (a comment), unless the container ends there.
    const size_t at = close < line_end(text_, end) ? end : line_end(text_, end);
    splice(at, at, std::string(line_break) + indentation + written(indentation), path);
  }

  /// Where the inside of a set or a list starts and ends: after its opening
  /// bracket, before its closing one.
  std::pair<size_t, size_t> delimiters(ts::Node container) const {
    size_t open = 0, close = 0;
    for (ts::Node child : ts::Children{container}) {
      const std::string_view type = child.getType();
      if (type == "{" || type == "[") open = child.getByteRange().end;
      if (type == "}" || type == "]") close = child.getByteRange().start;
    }
    return {open, close};
  }

  /// Removes `items`, each with its container: a whole line where it stood
  /// alone, with a comment after it on its line; a container left empty is
  /// written `{ }` or `[ ]`. One splice.
  void remove_items(const Path& path, const std::vector<std::pair<ts::Node, ts::Node>>& removed) {
    std::vector<std::pair<size_t, size_t>> ranges;
    for (const auto& [item, container] : removed) ranges.push_back(removal_range(item));
    for (const auto& [item, container] : removed) {
      const std::vector<ts::Node> items = finder().items(container);
      const bool emptied = std::all_of(items.begin(), items.end(), [&](ts::Node left) {
        return std::any_of(removed.begin(), removed.end(),
                           [&](const auto& gone) { return ts_node_eq(gone.first.impl, left.impl); });
      });
      const auto [open, close] = delimiters(container);
      if (emptied && !keeps_comment(container, ranges)) ranges.push_back({open, close});
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<size_t, size_t>> merged_ranges;
    for (const auto& range : ranges) {
      if (!merged_ranges.empty() && range.first <= merged_ranges.back().second) {
        merged_ranges.back().second = std::max(merged_ranges.back().second, range.second);
      } else {
        merged_ranges.push_back(range);
      }
    }
    const size_t from = merged_ranges.front().first, to = merged_ranges.back().second;
    std::string replacement;
    size_t at = from;
    for (const auto& [start, end] : merged_ranges) {
      replacement.append(text_, at, start - at);
      // An emptied container keeps a space between its brackets.
      if (start > 0 && end < text_.size() && is_open(text_[start - 1]) && is_close(text_[end]))
        replacement += ' ';
      at = end;
    }
    splice(from, to, replacement, path);
  }

  static bool is_open(char c) { return c == '{' || c == '['; }
  static bool is_close(char c) { return c == '}' || c == ']'; }

  /// Whether a comment in `container` lies outside every range of `removed`.
  bool keeps_comment(ts::Node container, const std::vector<std::pair<size_t, size_t>>& removed) const {
    for (ts::Node child : ts::Children{container}) {
      if (child.getSymbol() != kinds_.comment) continue;
      const ts::Extent<uint32_t> range = child.getByteRange();
      if (std::none_of(removed.begin(), removed.end(), [&](const auto& gone) {
            return gone.first <= range.start && range.end <= gone.second;
          }))
        return true;
    }
    return false;
  }

  /// The bytes that removing `item` removes: with a `#` comment after it on
  /// its line; the whole line where nothing else stands on it; otherwise the
  /// blanks before it, or after it where it starts its line.
  std::pair<size_t, size_t> removal_range(ts::Node item) const {
    const ts::Extent<uint32_t> range = item.getByteRange();
    size_t start = range.start, end = range.end;
    size_t after = end;
    while (after < text_.size() && is_blank(text_[after])) ++after;
    if (after < text_.size() && text_[after] == '#') end = line_end(text_, after);
    const size_t first = line_start(text_, start), last = line_end(text_, end);
    const bool starts_line = only_blanks(text_, first, start);
    if (starts_line && only_blanks(text_, end, last)) return {first, after_line_break(text_, last)};
    if (starts_line) {
      while (end < text_.size() && is_blank(text_[end])) ++end;
      return {start, end};
    }
    while (start > 0 && is_blank(text_[start - 1])) --start;
    return {start, end};
  }

  /// The text of `value` where a line indented by `indentation` holds it;
  /// in a list, parenthesised where it would not be one element.
  std::string render(NewValue value, std::string_view indentation, bool in_list, ts::Node replaced) {
    const std::string_view line_break = line_break_of(text_);
    if (!value.data) {
      const ts::Tree tree = parser_.parseString(value.expression);
      std::string written(value.expression);
      // What follows would be part of a final line comment.
      if (ends_in_line_comment(tree.getRootNode(), value.expression))
        written += std::string(line_break) + std::string(indentation);
      if (in_list && !is_list_element(tree.getRootNode())) return "(" + written + ")";
      return written;
    }
    const NixValue& data = *value.data;
    if (data.is_string() && !replaced.isNull() && replaced.getSymbol() == kinds_.indented_string) {
      if (std::optional<std::string> indented =
              indented_string(data.as_string(), indentation, step(), line_break))
        return *indented;
    }
    return data_text(data, in_list, indentation, step(), line_break);
  }

  /// Whether the expression whose tree's root is `root` stands as one list
  /// element without parentheses.
  bool is_list_element(ts::Node root) const {
    for (ts::Node child : ts::Children{root}) {
      if (!child.isNamed() || child.getSymbol() == kinds_.comment) continue;
      const std::string_view type = child.getType();
      static constexpr std::string_view ATOMS[] = {"identifier", "integer",         "float",   "boolean",
                                                   "string",     "indented_string", "path",    "search_path",
                                                   "uri",        "parenthesized",   "attrset", "let_attrset",
                                                   "list",       "select"};
      return std::find(std::begin(ATOMS), std::end(ATOMS), type) != std::end(ATOMS);
    }
    return false;
  }

  /// Whether `expression`, whose tree's root is `root`, ends in a `#` comment.
  bool ends_in_line_comment(ts::Node root, std::string_view expression) const {
    const uint32_t count = root.getChildCount();
    if (count == 0) return false;
    const ts::Node last = root.getChild(count - 1);
    const ts::Extent<uint32_t> range = last.getByteRange();
    return last.getSymbol() == kinds_.comment && expression[range.start] == '#' &&
           only_blanks(expression, range.end, expression.size());
  }

  /// Row and byte column of byte `pos`, counted from the start of the
  /// token that holds it, whose point the tree knows.
  TSPoint point_at(size_t pos) const {
    const ts::Node token =
        tree_.getRootNode().getDescendantForByteRange(static_cast<uint32_t>(pos), static_cast<uint32_t>(pos));
    if (token.getByteRange().start > pos) return advance({0, 0}, std::string_view(text_).substr(0, pos));
    return advance(token.getStartPoint(), std::string_view(text_).substr(token.getByteRange().start,
                                                                         pos - token.getByteRange().start));
  }

  /// The point after `text`, written from `from`.
  static TSPoint advance(TSPoint from, std::string_view text) {
    const size_t newline = text.rfind('\n');
    if (newline == std::string_view::npos)
      return {from.row, from.column + static_cast<uint32_t>(text.size())};
    const auto rows = static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n'));
    return {from.row + rows, static_cast<uint32_t>(text.size() - newline - 1)};
  }

  /// The text's indentation step, found once: what edits write keeps it.
  const std::string& step() {
    if (!step_) step_ = indentation_step(text_);
    return *step_;
  }

  Reader& reader_;
  NixKinds kinds_;
  std::optional<std::string> step_;
  SetIndexes indexes_;
  std::string text_;
  ts::Tree tree_;
  ts::Parser parser_;
};

}  // namespace Tesk::Nix::Edit
