#include "tesk/cpp_tree_sitter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tesk/_intern/dlopen_parser.hpp"

namespace {

ts::Language nix_language() {
  const auto entry =
      Tesk::Internal::dlopen_parser_with_recovery("tree_sitter_nix", nullptr, NIX_PARSER_PATH, nullptr);
  return ts::Language(static_cast<const TSLanguage*>(entry()));
}

std::vector<std::string> child_types(const ts::Node& node) {
  std::vector<std::string> types;
  for (ts::Node child : ts::Children{node}) types.emplace_back(child.getType());
  return types;
}

TEST(cpp_tree_sitter_test, parser_attaches_the_language_and_parses) {
  ts::Parser parser(nix_language());
  ASSERT_TRUE(parser.hasLanguage());
  const ts::Tree tree = parser.parseString("[ 1 2 ]");
  ASSERT_TRUE(tree);
  EXPECT_FALSE(tree.hasError());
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
  ts::Node binding = set;
  for (ts::Node child : ts::Children{set}) {
    if (child.isNamed()) binding = child;
  }
  EXPECT_EQ(binding.getChildByFieldName("value").getSourceRange(text), "1");
  EXPECT_EQ(binding.getChildByFieldId(language.getFieldIdForName("path")).getSourceRange(text), "a");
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

}  // namespace
