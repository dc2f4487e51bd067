/// \file
/// The reader's nesting limit holds however the nesting is written: a dotted
/// attribute path nests sets just as brackets do. A deeper value would take
/// recursion beyond the limit in everything that walks or destroys it.
/// Parentheses nest no value and have no limit.
#include <gtest/gtest.h>

#include <string>

#include "shared_reader.hpp"
#include "tesk/nix/reader.hpp"

namespace {

using Tesk::Nix::MAX_DEPTH;
using Tesk::Nix::NestingTooDeep;
using Tesk::Nix::Reader;

Reader& reader() { return test_support::shared_reader(); }

std::string nested_lists(size_t count) { return std::string(count, '[') + std::string(count, ']'); }

/// A set with one binding whose path has `segments` names.
std::string dotted(size_t segments, const std::string& value) {
  std::string path = "a";
  for (size_t i = 1; i < segments; ++i) path += ".a";
  return "{ " + path + " = " + value + "; }";
}

TEST(reader_nesting_test, every_way_of_nesting_stops_at_the_limit) {
  struct Case {
    const char* name;
    std::string text;
    bool too_deep;
  };
  const Case cases[] = {
      {"lists-at-the-limit", nested_lists(MAX_DEPTH), false},
      {"lists-beyond", nested_lists(MAX_DEPTH + 1), true},
      {"path-at-the-limit", dotted(MAX_DEPTH, "1"), false},
      // Regression: a long path built sets without limit, and destroying the
      // value overflowed the stack.
      {"path-beyond", dotted(MAX_DEPTH + 1, "1"), true},
      {"path-of-a-hundred-thousand", dotted(100'000, "1"), true},
      {"path-and-lists-at-the-limit", dotted(MAX_DEPTH / 2, nested_lists(MAX_DEPTH / 2)), false},
      {"path-and-lists-beyond", dotted(MAX_DEPTH / 2, nested_lists(MAX_DEPTH / 2 + 1)), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.too_deep) {
      EXPECT_THROW(reader().parse(c.text), NestingTooDeep);
    } else {
      EXPECT_NO_THROW(reader().parse(c.text));
    }
  }
}

// Regression: parentheses were read by recursion, one call per level, and a
// hundred thousand of them overflowed the stack.
TEST(reader_nesting_test, parentheses_nest_no_value) {
  constexpr size_t LEVELS = 100'000;
  const std::string text = std::string(LEVELS, '(') + "1" + std::string(LEVELS, ')');
  EXPECT_EQ(reader().parse(text).as_int(), 1);
  EXPECT_EQ(reader().parse("[ " + text + " ]").as_array().at(0).as_int(), 1);
}

}  // namespace
