/// \file
/// A document's text and its syntax tree, kept in step: every change of the
/// text goes through `splice`, which reparses incrementally and refuses
/// (changing nothing) what would leave text that does not parse.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/bounded_parse.hpp"
#include "tesk/nix/edit/errors.hpp"
#include "tesk/nix/edit/names.hpp"
#include "tesk/nix/edit/path.hpp"
#include "tesk/nix/edit/set_index.hpp"
#include "tesk/nix/edit/set_lookup.hpp"
#include "tesk/nix/grammar.hpp"
#include "tesk/nix/reader.hpp"
#include "tesk/nix/syntax_error.hpp"
#include "tesk/utf8.hpp"

namespace Tesk::Nix::Edit {

class TextTree {
 public:
  /// Takes `text` and `tree`, a tree of it without error, parsed by a parser
  /// of the Nix language; `kinds` must outlive this.
  TextTree(const NixKinds& kinds, std::string text, ts::Tree tree)
      : kinds_(kinds), text_(std::move(text)), tree_(std::move(tree)), parser_(load_nix_language(nullptr)) {}

  const std::string& text() const { return text_; }
  const ts::Tree& tree() const { return tree_; }
  /// The indexes of the large sets of the tree, kept in step with it.
  SetIndexes& indexes() { return indexes_; }
  /// A parser of the language, for text that is not the document's.
  ts::Parser& parser() { return parser_; }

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
      indexes_.follow(static_cast<uint32_t>(start), static_cast<uint32_t>(end), replacement);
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
    for (const SetIndexes::Grown& grown :
         indexes_.follow(static_cast<uint32_t>(start), static_cast<uint32_t>(end), replacement))
      if (!add_item(*grown.index, grown.added)) indexes_.drop(grown.index);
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

 private:
  /// Adds to `index` the item an edit wrote at `added`; false when the tree
  /// shows no binding or inherit of the set just there.
  bool add_item(SetIndex& index, std::pair<uint32_t, uint32_t> added) {
    const ts::Node set = tree_.getRootNode().getNamedDescendantForByteRange(index.start, index.end);
    if (set.getByteRange().start != index.start || set.getByteRange().end != index.end) return false;
    const ts::Node item = set.getNamedDescendantForByteRange(added.first, added.second);
    if (item.getByteRange().start != added.first || item.getByteRange().end != added.second) return false;
    // A binding of the body of a `let` lies between the `let`'s bindings and its end too.
    if (item.getParent() != set) return false;
    const Names names(kinds_, text_);
    SetIndexes scratch;
    return SetLookup(names, scratch).add(index, item);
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

  const NixKinds& kinds_;
  SetIndexes indexes_;
  std::string text_;
  ts::Tree tree_;
  ts::Parser parser_;
};

}  // namespace Tesk::Nix::Edit
