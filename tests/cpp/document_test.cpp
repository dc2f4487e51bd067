#include "tesk/nix/edit/document.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "shared_reader.hpp"

namespace {

using Tesk::Nix::Edit::Document;
using Tesk::Nix::Edit::EditError;

struct SpliceCase {
  const char* name;
  std::string_view before;
  size_t start, end;
  std::string_view replacement;
  bool kept;
};

TEST(document_test, splice_keeps_text_that_parses_and_refuses_the_rest) {
  const SpliceCase cases[] = {
      {"value-replaced", "{ a = 1; }", 6, 7, "[ 2 ]", true},
      {"binding-added-on-a-new-line", "{\n  a = 1;\n}\n", 10, 10, "\n  b = 2;", true},
      {"bracket-left-open", "{ a = 1; }", 9, 10, "", false},
      // The runtime skips a leading byte-order mark, so the tree shows no
      // error; the reader refuses the text, and so must the splice.
      {"byte-order-mark-at-the-start", "1", 0, 0, "\xEF\xBB\xBF", false},
      // A broken sequence may be read one way by the reparse and another by
      // a fresh parse, so the tree would no longer be the text's.
      {"character-cut-at-the-start", "\"\xC5\xBF@x\"", 2, 4, "]", false},
      {"character-cut-at-the-end", "\"\xC5\xBF@x\"", 0, 2, "\"", false},
      {"bytes-that-are-not-utf-8", "\"x\"", 1, 2, "\xC5]", false},
      {"whole-characters-replaced", "\"\xC5\xBF@x\"", 1, 3, "\xE2\x82\xAC", true},
  };
  for (const SpliceCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::shared_reader();
    Document document{std::string(c.before)};
    const std::string after = std::string(c.before.substr(0, c.start)) + std::string(c.replacement) +
                              std::string(c.before.substr(c.end));
    if (c.kept) {
      document.splice(c.start, c.end, c.replacement);
      EXPECT_EQ(document.text(), after);
    } else {
      EXPECT_THROW(document.splice(c.start, c.end, c.replacement), EditError);
      EXPECT_EQ(document.text(), c.before);
    }
    EXPECT_FALSE(document.tree().hasError());
  }
}

std::string shape(const ts::Tree& tree) {
  char* text = ts_node_string(tree.getRootNode().impl);
  std::string shape(text);
  std::free(text);
  return shape;
}

struct Splice {
  size_t start, end;
  std::string_view replacement;
};

struct ChainCase {
  const char* name;
  std::string_view before;
  std::vector<Splice> splices;
  std::string_view after;
};

// After the first splice of each, the reparse reuses the operand before `<`
// whole and lexes the `<` where only an operator may follow. The second,
// beyond that token, makes a search path of what follows it.
TEST(document_test, splices_leave_the_tree_a_fresh_parse_gives) {
  const ChainCase cases[] = {
      {"reparse-finds-an-error", "a<b/c<d>", {{7, 8, ">"}, {3, 8, ">"}}, "a<b>"},
      {"reparse-finds-another-tree", "-a<12 3->c", {{6, 7, "3"}, {5, 7, ""}}, "-a<12->c"},
  };
  for (const ChainCase& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::shared_reader();
    Document document{std::string(c.before)};
    for (const Splice& splice : c.splices) document.splice(splice.start, splice.end, splice.replacement);
    EXPECT_EQ(document.text(), c.after);
    ts::Parser parser(Tesk::Nix::load_nix_language(nullptr));
    EXPECT_EQ(shape(document.tree()), shape(parser.parseString(c.after)));
  }
}

// A document read its values with the module's reader, and each `get`
// reset that reader's arena: the values of an earlier parse died with it.
TEST(document_test, get_leaves_the_values_of_another_reader_alone) {
  const std::string long_text = "a string long enough to need its own buffer, not the small one";
  Tesk::Nix::Reader& reader = test_support::shared_reader();
  const Tesk::Nix::NixValue earlier = reader.parse("{ a = [ \"" + long_text + "\" ]; }");
  Document document{"{ b = { c = \"y\"; }; }"};
  const Tesk::Nix::NixValue got = document.get({std::string("b"), std::string("c")});
  EXPECT_EQ(std::string_view(got.as_string()), "y");
  EXPECT_EQ(std::string_view(earlier.as_attrset().begin()->second.as_array()[0].as_string()), long_text);
}

}  // namespace
