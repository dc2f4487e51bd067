/// \file
/// What the writer learns of an expression's text from its tree: whether it
/// is one list element, and where final comments that need a line break start.
#include "tesk/nix/expression_facts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "shared_reader.hpp"

namespace {

using Tesk::Nix::ExpressionFacts;

std::optional<ExpressionFacts> facts_of(std::string_view text) {
  Tesk::Nix::Reader& reader = test_support::shared_reader();
  const ts::Tree tree = reader.parse_tree(text);
  return Tesk::Nix::facts_of_text(reader.kinds(), tree.getRootNode(), text);
}

TEST(expression_facts_test, facts_of_a_text_parsed_alone) {
  struct Case {
    const char* name;
    std::string_view text;
    size_t body_end, trailer_start;
    bool list_element;
  };
  const Case cases[] = {
      {"call", "f x", 3, 3, false},
      {"selection", "pkgs.git", 8, 8, true},
      {"or-selection", "a.b or c", 8, 8, true},  // Nix reads `[ a.b or c ]` as one element
      {"function", "a: a", 4, 4, false},
      {"negative", "-1", 2, 2, false},
      {"parenthesised", "(f x)", 5, 5, true},
      {"set", "{ a = 1; }", 10, 10, true},
      {"line-comment", "2  # why", 1, 3, true},
      {"comments-after", "2 /* a */ # b\n# c", 1, 2, true},
      {"block-comment-only", "2 /* a */", 9, 9, true},
      {"line-comment-then-line-break", "2 # a\n", 1, 2, true},
      {"leading-comment", "# a\n2", 5, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ExpressionFacts> facts = facts_of(c.text);
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->body_end, c.body_end);
    EXPECT_EQ(facts->trailer_start, c.trailer_start);
    EXPECT_EQ(facts->list_element, c.list_element);
  }
  EXPECT_FALSE(facts_of("# only a comment"));
  EXPECT_FALSE(facts_of(""));
}

}  // namespace
