/// \file
/// The writer's own steps, which the Python-level output tests cannot reach
/// one by one: bare keys, indentation, the one-line decisions, expression
/// leaves, and a value left without any alternative.
#include "tesk/nix/writer.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using Tesk::Nix::Arena;
using Tesk::Nix::ExpressionFacts;
using Tesk::Nix::NixExpression;
using Tesk::Nix::NixStr;
using Tesk::Nix::NixValue;
using Tesk::Nix::Writer;
using Tesk::Nix::WriterConfig;
using Tesk::Nix::nix::array;
using Tesk::Nix::nix::attrset;

// Passes pointer and length on separately, so a NUL inside the key does not cut it short.
NixStr text(std::string_view s, Arena& arena) { return NixStr(s.data(), s.size(), arena); }

TEST(writer_test, bare_identifiers_are_the_names_nix_reads_unquoted) {
  using namespace std::string_view_literals;
  struct Case {
    const char* name;
    // A view with its own length lets the nul-inside row hold all three bytes. As a plain C string
    // it would end at the NUL, leaving "a", which counts as bare, and the row would test nothing.
    std::string_view key;
    bool bare;
  };
  // Each expectation is what real Nix does with `{ KEY = 1; }`: bare when it
  // parses and names the attribute KEY, quoted otherwise.
  const Case cases[] = {
      {"letter", "a", true},
      {"lone-underscore", "_", true},
      {"dash-inside", "x-y", true},
      {"trailing-dashes", "x--", true},
      {"apostrophe", "a'", true},
      {"double-apostrophe", "a''b", true},
      {"digit-after-letter", "A9", true},
      {"digit-after-underscore", "_1", true},
      {"or", "or", true},
      {"true", "true", true},
      {"null", "null", true},
      {"keyword-prefix", "inherit-x", true},
      {"keyword-with-apostrophe", "in'", true},
      {"if", "if", false},
      {"then", "then", false},
      {"else", "else", false},
      {"assert", "assert", false},
      {"with", "with", false},
      {"let", "let", false},
      {"in", "in", false},
      {"rec", "rec", false},
      {"inherit", "inherit", false},
      {"empty", "", false},
      {"leading-digit", "1a", false},
      {"leading-dash", "-x", false},
      {"leading-apostrophe", "'a", false},
      {"dot", "a.b", false},
      {"space", "a b", false},
      {"dollar", "a$b", false},
      {"non-ascii-letter", "\xc3\xa9", false},
      {"nul-inside", "a\0b"sv, false},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, since the expectation's line is the same for every
    // row.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Writer::is_bare_identifier(c.key), c.bare);
  }
}

TEST(writer_test, key_is_written_bare_or_as_a_quoted_string) {
  Arena arena(4096);
  const Writer writer;
  struct Case {
    const char* name;
    std::string_view key;
    std::string expected;
  };
  // In the last row the quote, dollar sign and backslash each gain a backslash, and the line break
  // becomes a backslash followed by n, so the written key stays on one line.
  const Case cases[] = {
      {"bare", "x-y", "x-y"},
      {"empty", "", "\"\""},
      {"keyword", "let", "\"let\""},
      {"dotted", "a.b", "\"a.b\""},
      {"escapes", "a\"$\\\n", "\"a\\\"\\$\\\\\\n\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(writer.emit_key(text(c.key, arena)), c.expected);
  }
  // A key with a NUL is refused with an exception, not quoted like the other keys that can't be
  // bare. The explicit length 3 is needed because the view would otherwise stop at the NUL.
  EXPECT_THROW(writer.emit_key(text(std::string_view("a\0b", 3), arena)), std::invalid_argument);
}

TEST(writer_test, indent_is_spaces_per_level) {
  struct Case {
    size_t spaces;
    size_t depth;
    size_t expected;
  };
  // The width is spaces times depth: 4 spaces at depth 2 give 8. Either factor being zero gives an
  // empty string.
  for (const Case& c : {Case{2, 0, 0}, Case{2, 3, 6}, Case{4, 2, 8}, Case{0, 5, 0}}) {
    SCOPED_TRACE(std::to_string(c.spaces) + " spaces, depth " + std::to_string(c.depth));
    WriterConfig config;
    config.indent_spaces = c.spaces;
    EXPECT_EQ(Writer(config).indent(c.depth), std::string(c.expected, ' '));
  }
}

TEST(writer_test, list_goes_on_one_line_up_to_the_limit_of_atomic_elements) {
  Arena arena(4096);
  // Fills the list with integers, which are atomic, so only the element count and the config can
  // change the answer.
  const auto list_of = [&arena](size_t count) {
    array list(arena);
    for (size_t i = 0; i < count; ++i) list.emplace_back(static_cast<int64_t>(i));
    return list;
  };
  struct Case {
    const char* name;
    bool inline_lists;
    size_t max_inline_list;
    size_t count;
    bool expected;
  };
  // The limit is inclusive: 8 elements pass with a limit of 8 and 9 do not. With a limit of 0 even
  // a single element is too many.
  const Case cases[] = {
      {"at-the-limit", true, 8, 8, true},
      {"one-over-the-limit", true, 8, 9, false},
      {"limit-zero", true, 0, 1, false},
      {"switched-off", false, 8, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriterConfig config;
    config.inline_lists = c.inline_lists;
    config.max_inline_list = c.max_inline_list;
    EXPECT_EQ(Writer(config).should_inline_list(list_of(c.count)), c.expected);
  }

  // An empty list is composite, so a list holding one is not written on one line.
  array nested = list_of(2);
  nested.emplace_back(array(arena));
  EXPECT_FALSE(Writer().should_inline_list(nested));
}

TEST(writer_test, attrset_goes_on_one_line_only_as_a_list_element_of_atoms) {
  Arena arena(4096);
  attrset atoms(arena);
  // The keys k0 to k19 are all different, so the set really has twenty members.
  for (int i = 0; i < 20; ++i) atoms[text("k" + std::to_string(i), arena)] = NixValue(int64_t{i});
  attrset with_empty_set(arena);
  with_empty_set[text("a", arena)] = NixValue(int64_t{1});
  // The empty set is what rules out one line here: this set has just two members, while the twenty
  // integers above are accepted.
  with_empty_set[text("b", arena)] = NixValue(attrset(arena));

  WriterConfig off;
  // This switch governs sets that are list elements; lists themselves are switched by
  // inline_lists.
  off.inline_arrays = false;
  const Writer writer;
  EXPECT_TRUE(writer.should_inline_attrset(atoms, true));  // no limit on the member count
  EXPECT_FALSE(writer.should_inline_attrset(atoms, false));
  EXPECT_FALSE(Writer(off).should_inline_attrset(atoms, true));
  EXPECT_FALSE(writer.should_inline_attrset(with_empty_set, true));
}

TEST(writer_test, expressions_are_written_as_they_are_parenthesised_where_a_list_needs_it) {
  Arena arena(4096);
  // The facts are given by hand and must match the text: where the code ends, where a trailing
  // comment begins (the text's length if there is none), and whether the code can stand in a list
  // without parentheses.
  const auto expression = [&arena](std::string_view code, ExpressionFacts facts) {
    return NixValue(NixExpression{text(code, arena), facts});
  };
  const NixValue call = expression("f x", {3, 3, false});
  const NixValue name = expression("pkgs.git", {8, 8, true});
  // The code "2" ends at offset 1 and the # sits at offset 3. The writer can thus put a semicolon
  // between them and replace the two spaces with one.
  const NixValue commented = expression("2  # why", {1, 3, true});
  const NixValue lines = expression("f {\n}", {5, 5, false});
  const auto list_of = [&arena](std::initializer_list<const NixValue*> elements) {
    array list(arena);
    // Copies the element through a const pointer, so the same expression can be used again in
    // later rows.
    for (const NixValue* element : elements) list.push_back(*element);
    return NixValue(std::move(list));
  };
  const auto set_of = [&arena](const NixValue& member) {
    attrset set(arena);
    set[text("a", arena)] = member;
    return NixValue(std::move(set));
  };
  struct Case {
    const char* name;
    NixValue value;
    std::string expected;
  };
  // A # comment runs to the end of its line, so anything written after it, such as a closing
  // bracket or the next element, would be lost in it. That forces the line breaks in the comment
  // rows. In the line-break row the expression's own second line is kept as it is, without added
  // indentation.
  const Case cases[] = {
      {"whole-as-it-is", commented, "2  # why"},
      {"inline-list", list_of({&call, &name}), "[ (f x) pkgs.git ]"},
      {"comment-after-element", list_of({&commented, &call}), "[\n  2 # why\n  (f x)\n]"},
      {"line-break-not-inline", list_of({&lines}), "[\n  (f {\n})\n]"},
      {"comment-after-semicolon", set_of(commented), "{\n  a = 2; # why\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Writer().write(c.value), c.expected);
  }
  // A set in a list is written on one line only when no expression in it needs a line break.
  array in_list(arena);
  in_list.push_back(set_of(call));
  in_list.push_back(set_of(commented));
  // The choice is made for each set on its own: the first stays on one line although its neighbour
  // and the list around it are broken up.
  EXPECT_EQ(Writer().write(NixValue(std::move(in_list))), "[\n  { a = f x; }\n  {\n    a = 2; # why\n  }\n]");
}

TEST(writer_test, value_left_without_alternative_is_written_as_null) {
  // The conversion runs while emplace is building the new string, after the old integer has been
  // destroyed. Throwing at that moment is what can leave the variant empty; a conversion done
  // before the call would leave the 2 in place.
  struct ThrowsOnConversion {
    operator NixStr() const { throw std::runtime_error("conversion failed"); }  // NOLINT: converts on purpose
  };
  Arena arena(4096);
  array list(arena);
  list.emplace_back(int64_t{1});
  list.emplace_back(int64_t{2});
  EXPECT_THROW(list[1].data.emplace<NixStr>(ThrowsOnConversion{}), std::runtime_error);
  // Stops the test here if the variant still holds a value, as the checks below would then say
  // nothing about the empty state.
  ASSERT_TRUE(list[1].data.valueless_by_exception());

  EXPECT_EQ(Writer().emit_value(list[1], 0, false), "null");
  // The empty value also counts as atomic, since the list stays on one line. The list is moved
  // away here, so this has to come after the check that reads its element.
  EXPECT_EQ(Writer().write(NixValue(std::move(list))), "[ 1 null ]");
}

}  // namespace
