/*
 * Checks how parsed values depend on the reader that made them: their containers sit in its arena,
 * which the next parse resets and may shrink. The tests share one reader, so a value is looked at
 * before that reader parses again. The rest pins down what is refused, where a syntax error is
 * placed, and how code, strict and lenient reading differ. For those modes the source is parsed to
 * a tree first, then one node goes to read_node with the same source.
 */
#include "tesk/nix/reader.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "shared_reader.hpp"

namespace {

using Tesk::Nix::NixValue;
using Tesk::Nix::Reader;
using Tesk::Nix::ReadMode;

Reader& reader() { return test_support::shared_reader(); }

std::string big_document() {
  std::string text = "{\n";
  for (int i = 0; i < 2000; ++i) {
    text += "  k" + std::to_string(i) +
            " = { name = \"a name long enough to leave the string object\"; n = [ 1 2.5 ]; };\n";
  }
  return text + "}";
}

TEST(reader_test, values_live_in_the_readers_arena) {
  const NixValue value = reader().parse("{ a = [ \"a string long enough to need its own buffer\" ]; }");
  const auto& set = value.as_attrset();
  const NixValue& list = set.begin()->second;
  EXPECT_EQ(list.as_array().get_allocator().arena(), &reader().arena());
  EXPECT_EQ(list.as_array()[0].as_string().get_allocator().arena(), &reader().arena());
}

TEST(reader_test, a_repeated_parse_reuses_one_block) {
  const std::string text = big_document();
  // The second parse starts from the arena the first one grew. Capacity is read only after it, and
  // the third parse must then fit in that one block.
  reader().parse(text);
  reader().parse(text);
  const size_t capacity = reader().arena().capacity();
  EXPECT_EQ(reader().arena().block_count(), 1u);
  reader().parse(text);
  EXPECT_EQ(reader().arena().block_count(), 1u);
  EXPECT_EQ(reader().arena().capacity(), capacity);
}

TEST(reader_test, parse_resets_the_arena_first) {
  reader().parse(big_document());
  const size_t after_big = reader().arena().total_allocated();
  reader().parse("[ ]");
  EXPECT_LT(reader().arena().total_allocated(), after_big);
}

// Giving the arena back after every large document made the next one of
// its size fault all its memory in again.
TEST(reader_test, a_large_arena_stays_for_a_like_document_and_goes_before_a_much_smaller_one) {
  std::string large = "[\n";
  for (int i = 0; i < 50'000; ++i) large += "  \"" + std::string(200, 'x') + "\"\n";
  large += "]";
  reader().parse(large);
  const size_t capacity = reader().arena().capacity();
  // The strings alone hold 50,000 * 200 = 10,000,000 bytes. If the arena had not outgrown the kept
  // size, the last check would pass without anything being given back.
  ASSERT_GT(capacity, Reader::KEPT_ARENA_BYTES);
  reader().parse(large);
  EXPECT_EQ(reader().arena().capacity(), capacity);
  reader().parse("[ 1 ]");
  EXPECT_LE(reader().arena().capacity(), Reader::KEPT_ARENA_BYTES);
}

TEST(reader_test, source_of_4_gib_is_refused_before_it_is_read) {
  // Only the length is looked at; the bytes behind it are never touched.
  const char byte = '1';
  const std::string_view huge(&byte, size_t{1} << 32);
  try {
    reader().parse(huge);
    ADD_FAILURE() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "nix reader: source of 4294967296 bytes is too large (the limit is 4 GiB)");
  }
}

TEST(reader_test, syntax_error_names_the_first_error) {
  try {
    reader().parse("{\n  a = \"\xc3\xa9\";\n  b = ) ;\n}");
    FAIL() << "no error";
  } catch (const Tesk::Nix::SyntaxError& e) {
    EXPECT_EQ(e.lineno, 3u);
    EXPECT_EQ(e.colno, 7u);
    EXPECT_EQ(e.pos, 20u);
    EXPECT_EQ(
        e.description,
        "nix reader: syntax error in input (unsupported construct or malformed source): unexpected ')'");
    EXPECT_EQ(std::string(e.what()), e.description + " at line 3, column 7");
  }
}

TEST(reader_test, make_key_copies_into_the_arena) {
  const Tesk::Nix::NixStr key = reader().make_key("a key longer than the inline string capacity");
  EXPECT_EQ(key, "a key longer than the inline string capacity");
  EXPECT_EQ(key.get_allocator().arena(), &reader().arena());
}

TEST(reader_test, code_reading_keeps_what_is_not_data_as_expressions_of_its_text) {
  const std::string source =
      "{ a = f x; b = [ 1 g ]; c = { ${x} = 1; }; d = (h 1); e = (2); s = \"${y}\"; n = -1; m = -z; "
      "r = rec { q = 1; }; i = { inherit k; }; }";
  const ts::Tree tree = reader().parse_tree(source);
  ts::Node set_node = tree.getRootNode();
  // The last named child of the root is taken as the set; the root itself stands in if there is
  // none.
  for (ts::Node child : ts::Children{tree.getRootNode()})
    if (child.isNamed()) set_node = child;
  const NixValue value = reader().read_node(set_node, source, ReadMode::code);
  std::map<std::string, const NixValue*, std::less<>> members;
  for (const auto& [name, member] : value.as_attrset()) members[std::string(name)] = &member;
  struct Case {
    const char* name;
    const char* expression;  // null for data
  };
  // Parentheses around a number (e) and a minus before one (n) still read as data, while -z does
  // not. The list b mixes data and expression, so it is checked by element below.
  const Case cases[] = {
      {"a", "f x"},   {"c", "{ ${x} = 1; }"},  {"d", "(h 1)"},
      {"e", nullptr}, {"s", "\"${y}\""},       {"n", nullptr},
      {"m", "-z"},    {"r", "rec { q = 1; }"}, {"i", "{ inherit k; }"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NixValue& member = *members.at(c.name);
    ASSERT_EQ(member.is_expression(), c.expression != nullptr);
    if (c.expression) {
      EXPECT_EQ(std::string_view(member.as_expression().text), c.expression);
    }
  }
  const auto& list = members.at("b")->as_array();
  EXPECT_EQ(list[0].as_int(), 1);
  EXPECT_EQ(std::string_view(list[1].as_expression().text), "g");
  // Parentheses stand as one list element; a call does not.
  EXPECT_TRUE(members.at("d")->as_expression().facts.list_element);
  // Written bare in a list, f x would be two elements.
  EXPECT_FALSE(members.at("a")->as_expression().facts.list_element);

  EXPECT_THROW(reader().read_node(set_node, source, ReadMode::strict), Tesk::Nix::NotDataError);
  // Lenient reading gives null where code reading kept an expression, here for a = f x; strict
  // reading refuses the whole set.
  EXPECT_TRUE(reader().read_node(set_node, source, ReadMode::lenient).as_attrset().begin()->second.is_null());
}

}  // namespace
