/*
 * Checks the C++ tree-sitter wrapper against a Nix grammar loaded at run time: parsing, child
 * iteration, lookup of fields and symbols, and incremental reparsing. Each test builds its parser
 * from `nix_language`. For reparsing, `splice` yields an edit and the new text, the edit is
 * applied to a copy of the old tree, and only then does the parser get both; without that step the
 * old tree's positions would not match the new text. `listing` turns trees into text so that two
 * of them can be compared in full.
 */
#include "tesk/cpp_tree_sitter.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk/_intern/dlopen_parser.hpp"

namespace {

// Loads the parser library from `NIX_PARSER_PATH` and calls its entry function, whose result needs
// the cast to become a `TSLanguage`.
ts::Language nix_language() {
  const auto entry =
      Tesk::Internal::dlopen_parser_with_recovery("tree_sitter_nix", nullptr, NIX_PARSER_PATH, nullptr);
  return ts::Language(static_cast<const TSLanguage*>(entry()));
}

// The kinds of the direct children only, punctuation included. They are copied into strings, so
// the result does not depend on the tree staying alive.
std::vector<std::string> child_types(const ts::Node& node) {
  std::vector<std::string> types;
  for (ts::Node child : ts::Children{node}) types.emplace_back(child.getType());
  return types;
}

/// Every node of `tree` in walk order, with its field, byte range, rows and
/// columns, and whether it holds an error: two trees with the same listing
/// are the same tree.
std::string listing(const ts::Tree& tree) {
  std::string out;
  ts::Cursor cursor = tree.getRootNode().getCursor();
  // A walk in pre-order without recursion: print the node, then go down if possible. `depth`
  // follows the cursor and sets the indentation, so trees that nest the same nodes differently get
  // different listings.
  for (int depth = 0;;) {
    const ts::Node node = cursor.getCurrentNode();
    const TSPoint start = ts_node_start_point(node.impl), end = ts_node_end_point(node.impl);
    out += std::string(static_cast<size_t>(depth) * 2, ' ') + std::string(node.getType()) + " field " +
           std::to_string(cursor.getCurrentFieldId()) + " bytes " +
           std::to_string(node.getByteRange().start) + "-" + std::to_string(node.getByteRange().end) +
           " at " + std::to_string(start.row) + ":" + std::to_string(start.column) + "-" +
           std::to_string(end.row) + ":" + std::to_string(end.column) + (node.isMissing() ? " missing" : "") +
           (node.hasError() ? " error" : "") + "\n";
    if (cursor.gotoFirstChild()) {
      ++depth;
      continue;
    }
    // From a leaf, climb until a node has a next sibling. When there is no parent left, the cursor
    // is back at the root and the walk is complete.
    while (!cursor.gotoNextSibling()) {
      if (!cursor.gotoParent()) return out;
      --depth;
    }
  }
}

/// The row and byte column of byte `pos` of `text`.
TSPoint point_at(std::string_view text, size_t pos) {
  TSPoint point{0, 0};
  // Columns count bytes and a line feed starts a new row at column 0: in "a\nbc", position 3 is
  // row 1, column 1.
  for (const char c : text.substr(0, pos))
    point = c == '\n' ? TSPoint{point.row + 1, 0} : TSPoint{point.row, point.column + 1};
  return point;
}

/// The edit that replaces `before[start, end)` by `replacement`, and the text after it.
std::pair<TSInputEdit, std::string> splice(std::string_view before, size_t start, size_t end,
                                           std::string_view replacement) {
  std::string after =
      std::string(before.substr(0, start)) + std::string(replacement) + std::string(before.substr(end));
  const size_t new_end = start + replacement.size();
  // The start and old end are located in the old text, but the new end in the new text, since the
  // replacement may add or remove lines. Replacing bytes 6 to 7 by "[ 1 2 ]" gives a new end of 6
  // + 7 = 13.
  const TSInputEdit edit{.start_byte = static_cast<uint32_t>(start),
                         .old_end_byte = static_cast<uint32_t>(end),
                         .new_end_byte = static_cast<uint32_t>(new_end),
                         .start_point = point_at(before, start),
                         .old_end_point = point_at(before, end),
                         .new_end_point = point_at(after, new_end)};
  return {edit, std::move(after)};
}

TEST(cpp_tree_sitter_test, parser_attaches_the_language_and_parses) {
  ts::Parser parser(nix_language());
  ASSERT_TRUE(parser.hasLanguage());
  const ts::Tree tree = parser.parseString("[ 1 2 ]");
  ASSERT_TRUE(tree);
  EXPECT_FALSE(tree.hasError());
  // Broken text still yields a tree; the missing bracket shows only through `hasError`.
  EXPECT_TRUE(parser.parseString("[ 1 ").hasError());
}

TEST(cpp_tree_sitter_test, children_visit_named_and_anonymous_nodes_in_order) {
  ts::Parser parser(nix_language());
  const std::string_view text = "[ 1 2 ]";
  const ts::Tree tree = parser.parseString(text);
  const ts::Node root = tree.getRootNode();
  EXPECT_EQ(child_types(root), std::vector<std::string>{"list"});
  const ts::Node list = *ts::Children{root}.begin();
  EXPECT_EQ(child_types(list), (std::vector<std::string>{"[", "integer", "integer", "]"}));
  const ts::Node first = [&] {
    // Leaving the loop early still releases the iterator's cursor.
    for (ts::Node child : ts::Children{list}) {
      if (child.isNamed()) return child;
    }
    return ts::Node(TSNode{});
  }();
  EXPECT_EQ(first.getSourceRange(text), "1");
  EXPECT_TRUE(child_types(first).empty());
}

TEST(cpp_tree_sitter_test, fields_symbols_and_source_ranges) {
  const ts::Language language = nix_language();
  ts::Parser parser(language);
  const std::string_view text = "{ a = 1; }";
  const ts::Tree tree = parser.parseString(text);
  const ts::Node root = tree.getRootNode();
  EXPECT_EQ(root.getSourceRange(text), text);
  const ts::Node set = *ts::Children{root}.begin();
  EXPECT_EQ(set.getSymbol(), language.getSymbolForName("attrset", true));
  // Starting from the set gives the variable a valid node; the loop then skips the braces and
  // keeps the last named child.
  ts::Node binding = set;
  for (ts::Node child : ts::Children{set}) {
    if (child.isNamed()) binding = child;
  }
  EXPECT_EQ(binding.getChildByFieldName("value").getSourceRange(text), "1");
  EXPECT_EQ(binding.getChildByFieldId(language.getFieldIdForName("path")).getSourceRange(text), "a");
  // Unknown names are no failure: the child lookup gives a null node, and the symbol and field
  // lookups give 0.
  EXPECT_TRUE(binding.getChildByFieldName("nothing").isNull());
  EXPECT_EQ(language.getSymbolForName("no_such_kind", true), 0);
  EXPECT_EQ(language.getFieldIdForName("no_such_field"), 0);
}

TEST(cpp_tree_sitter_test, empty_text_gives_an_empty_root) {
  ts::Parser parser(nix_language());
  const ts::Tree tree = parser.parseString("");
  EXPECT_EQ(tree.getRootNode().getSourceRange(""), "");
  EXPECT_TRUE(child_types(tree.getRootNode()).empty());
}

// `start` and `end` are byte offsets into `before`, with `end` exclusive. Equal offsets insert,
// and an empty replacement deletes.
struct ReparseCase {
  const char* name;
  std::string_view before;
  size_t start, end;
  std::string_view replacement;
};

TEST(cpp_tree_sitter_test, reparse_of_an_edited_tree_equals_a_fresh_parse) {
  const ReparseCase cases[] = {
      {"value-replaced-by-a-longer-one", "{ a = 1; b = 2; }", 6, 7, "[ 1 2 ]"},
      {"binding-inserted-on-a-new-line", "{\n  a = 1;\n}\n", 11, 11, "  b = {\n    c = 3;\n  };\n"},
      {"lines-removed", "[\n  1\n  2\n  3\n]", 5, 9, ""},
      {"edit-that-breaks-the-text", "{ a = 1; }", 4, 5, ""},
      {"edit-that-mends-the-text", "{ a 1; }", 4, 4, "= "},
      {"text-after-multibyte-characters", "{ a = \"\u00e9\u00e9\"; b = 2; }", 18, 19, "22"},
  };
  ts::Parser parser(nix_language());
  for (const ReparseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ts::Tree old = parser.parseString(c.before);
    // An untouched copy to compare with afterwards: neither editing the other copy nor reparsing
    // from it may change `old`.
    const ts::Tree unedited = old.copy();
    const auto [edit, after] = splice(c.before, c.start, c.end, c.replacement);
    ts::Tree edited = old.copy();
    edited.edit(edit);
    const ts::Tree reparsed = parser.reparseString(after, edited);
    ASSERT_TRUE(reparsed);
    EXPECT_EQ(listing(reparsed), listing(parser.parseString(after)));
    EXPECT_EQ(listing(old), listing(unedited));
  }
}

TEST(cpp_tree_sitter_test, a_copy_lives_and_is_edited_on_its_own) {
  ts::Parser parser(nix_language());
  const std::string_view text = "[ 1 2 ]";
  // Held in an optional so that the original can be destroyed before the copy is used again.
  std::optional<ts::Tree> original(parser.parseString(text));
  const std::string listed = listing(*original);
  ts::Tree copy = original->copy();
  // Inserting three spaces at the front, without a reparse, only shifts positions: the list in the
  // copy now starts at byte 3, while the original's listing stays the same.
  copy.edit(splice(text, 0, 0, "   ").first);
  EXPECT_EQ(listing(*original), listed);
  EXPECT_EQ((*ts::Children{copy.getRootNode()}.begin()).getByteRange().start, 3U);
  // The copy's nodes outlive the tree it was copied from.
  original.reset();
  EXPECT_EQ(child_types(*ts::Children{copy.getRootNode()}.begin()),
            (std::vector<std::string>{"[", "integer", "integer", "]"}));
}

}  // namespace
