/// \file
/// Syntax trees compared node for node, a fresh parse to compare with, and
/// a tree's tokens: what the targets that edit a document check it by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.hpp"
#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/syntax_error.hpp"

namespace fuzz {

inline bool same_point(TSPoint a, TSPoint b) { return a.row == b.row && a.column == b.column; }

/// What differs between the nodes under the two cursors, or null.
inline const char* node_difference(const ts::Cursor& a, const ts::Cursor& b) {
  const ts::Node x = a.getCurrentNode(), y = b.getCurrentNode();
  if (x.getSymbol() != y.getSymbol()) return "kind";
  if (x.getByteRange().start != y.getByteRange().start || x.getByteRange().end != y.getByteRange().end)
    return "byte range";
  if (!same_point(ts_node_start_point(x.impl), ts_node_start_point(y.impl)) ||
      !same_point(ts_node_end_point(x.impl), ts_node_end_point(y.impl)))
    return "row and column";
  if (a.getCurrentFieldId() != b.getCurrentFieldId()) return "field";
  if (x.isNamed() != y.isNamed() || x.isExtra() != y.isExtra() || x.isMissing() != y.isMissing())
    return "named, extra or missing";
  if (x.hasError() != y.hasError()) return "has error";
  return nullptr;
}

/// Walks both trees in step; fails naming `which` and the first difference.
inline void require_same_tree(const ts::Tree& got, const ts::Tree& expected, std::string_view which,
                              std::string_view text) {
  const auto differ = [&](const std::string& how) { fail((std::string(which) + ": " + how).c_str(), text); };
  ts::Cursor a = got.getRootNode().getCursor(), b = expected.getRootNode().getCursor();
  for (;;) {
    if (const char* difference = node_difference(a, b)) {
      differ(std::string("nodes differ in ") + difference + " at byte " +
             std::to_string(a.getCurrentNode().getByteRange().start));
    }
    const bool down = a.gotoFirstChild();
    if (down != b.gotoFirstChild()) differ("child counts differ");
    if (down) continue;
    for (;;) {
      const bool next = a.gotoNextSibling();
      if (next != b.gotoNextSibling()) differ("child counts differ");
      if (next) break;
      if (!a.gotoParent()) return;
      b.gotoParent();
    }
  }
}

/// The tree a fresh parse of `text` gives, or an empty one when the text
/// does not parse.
inline ts::Tree fresh_parse(std::string_view text) {
  try {
    return reader().parse_tree(text);
  } catch (const Tesk::Nix::SyntaxError&) {
    return ts::Tree(nullptr);
  }
}

/// The byte ranges of the tokens of `tree`, its nodes without children.
inline std::vector<std::pair<size_t, size_t>> tokens(const ts::Tree& tree) {
  std::vector<std::pair<size_t, size_t>> found;
  ts::Cursor cursor = tree.getRootNode().getCursor();
  for (;;) {
    if (cursor.gotoFirstChild()) continue;
    const ts::Extent<uint32_t> range = cursor.getCurrentNode().getByteRange();
    found.emplace_back(range.start, range.end);
    while (!cursor.gotoNextSibling()) {
      if (!cursor.gotoParent()) return found;
    }
  }
}

}  // namespace fuzz
