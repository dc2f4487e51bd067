/// \file
/// What writing a Nix expression as it is needs to know of its text, found
/// from its syntax tree once: whether it stands as a list element without
/// parentheses, and where the final comments that need a line break start.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/grammar.hpp"
#include "tesk/nix/value.hpp"

namespace Tesk::Nix {

/// Whether an expression whose node is of kind `kind` stands as one list
/// element without parentheses: an atom, a selection, a bracketed form.
inline bool stands_as_list_element(const NixKinds& kinds, ts::Symbol kind) {
  const ts::Symbol atoms[] = {kinds.identifier, kinds.integer,         kinds.floating,     kinds.boolean,
                              kinds.string,     kinds.indented_string, kinds.path_literal, kinds.search_path,
                              kinds.uri,        kinds.parenthesized,   kinds.attrset,      kinds.let_attrset,
                              kinds.list,       kinds.select};
  return std::find(std::begin(atoms), std::end(atoms), kind) != std::end(atoms);
}

/// The facts of `text`, an expression parsed alone, whose tree's root is
/// `root`; none when the text holds no expression (only comments).
inline std::optional<ExpressionFacts> facts_of_text(const NixKinds& kinds, ts::Node root,
                                                    std::string_view text) {
  std::optional<ts::Node> value;
  for (ts::Node child : ts::Children{root}) {
    if (child.isNamed() && child.getSymbol() != kinds.comment) {
      value = child;
      break;
    }
  }
  if (!value) return std::nullopt;
  ExpressionFacts facts{text.size(), text.size(), stands_as_list_element(kinds, value->getSymbol())};
  const uint32_t count = root.getChildCount();
  const ts::Node last = root.getChild(count - 1);
  const ts::Extent<uint32_t> range = last.getByteRange();
  const bool ends_in_line_comment = last.getSymbol() == kinds.comment && text[range.start] == '#' &&
                                    std::all_of(text.begin() + range.end, text.end(), [](char c) {
                                      return c == ' ' || c == '\t' || c == '\n' || c == '\r';
                                    });
  if (!ends_in_line_comment) return facts;
  facts.body_end = value->getByteRange().end;
  for (ts::Node child : ts::Children{root}) {
    if (child.getSymbol() == kinds.comment && child.getByteRange().start >= facts.body_end) {
      facts.trailer_start = child.getByteRange().start;
      break;
    }
  }
  return facts;
}

/// The facts of `node`, an expression in a document, for its own source
/// text: a node ends with its last token, never in a comment.
inline ExpressionFacts facts_of_node(const NixKinds& kinds, ts::Node node) {
  const ts::Extent<uint32_t> range = node.getByteRange();
  const size_t size = range.end - range.start;
  return {size, size, stands_as_list_element(kinds, node.getSymbol())};
}

}  // namespace Tesk::Nix
