#include "tesk/nix/literals.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

using namespace Tesk::Nix::literals;

struct IntegerCase {
  const char* name;
  std::string_view text;
  bool negative;
  int64_t expected;
};

TEST(literals_test, integers) {
  const IntegerCase cases[] = {
      {"zero", "0", false, 0},
      {"leading-zeros", "007", false, 7},
      {"largest", "9223372036854775807", false, std::numeric_limits<int64_t>::max()},
      {"smallest", "9223372036854775808", true, std::numeric_limits<int64_t>::min()},
      {"negated", "42", true, -42},
      {"stops-at-non-digit", "12a", false, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_integer(c.text, c.negative), c.expected);
  }
}

TEST(literals_test, integers_out_of_range_name_the_text) {
  for (const auto& [text, negative, shown] :
       {std::tuple{"9223372036854775808", false, "9223372036854775808"},
        std::tuple{"9223372036854775809", true, "-9223372036854775809"},
        std::tuple{"99999999999999999999", false, "99999999999999999999"}}) {
    SCOPED_TRACE(text);
    try {
      parse_integer(text, negative);
      ADD_FAILURE() << "no error";
    } catch (const std::overflow_error& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("nix reader: integer literal out of the 64-bit range: ") + shown);
    }
  }
}

struct FloatCase {
  const char* name;
  std::string_view text;
  bool negative;
  double expected;
};

TEST(literals_test, floats) {
  const FloatCase cases[] = {
      {"plain", "1.5", false, 1.5},
      {"leading-dot", ".5", false, 0.5},
      {"trailing-dot", "1.", false, 1.0},
      {"exponent", "2.25e3", false, 2250.0},
      {"negative-exponent", "2.5E-3", false, 0.0025},
      {"negated", "1.5", true, -1.5},
      {"largest", "1.7976931348623157e308", false, 1.7976931348623157e308},
      {"smallest-normal", "2.2250738585072014e-308", false, 2.2250738585072014e-308},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_float(c.text, c.negative), c.expected);
  }
  EXPECT_TRUE(std::signbit(parse_float("0.0", true)));
}

TEST(literals_test, floats_out_of_range_and_empty_are_refused) {
  for (std::string_view text : {"1.0e400", "1.0e-400", "4.9e-324", "1.0e-310"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_float(text, false), std::out_of_range);
  }
  EXPECT_THROW(parse_float("", false), std::invalid_argument);
  EXPECT_THROW(parse_float("e5", false), std::invalid_argument);
}

struct StringCase {
  const char* name;
  std::string_view body;
  std::string_view expected;
};

TEST(literals_test, double_quoted_escapes) {
  const StringCase cases[] = {
      {"plain", "abc", "abc"},
      {"letters", R"(\n\r\t)", "\n\r\t"},
      {"other-byte-is-itself", R"(\q\"\\\$)", "q\"\\$"},
      {"crlf-and-cr-are-lf", "a\r\nb\rc", "a\nb\nc"},
      {"escaped-cr-stays-cr", "\\\r", "\r"},
      {"lone-final-backslash", "a\\", "a\\"},
      {"utf8-passes", "h\xC3\xA9", "h\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    append_unescaped(out, c.body);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(literals_test, indented_strings) {
  const StringCase cases[] = {
      {"first-blank-line-dropped", "\n  a\n  b\n", "a\nb\n"},
      {"smallest-indent-removed", "\n    a\n  b\n", "  a\nb\n"},
      {"last-blank-line-emptied", "\n  a\n  ", "a\n"},
      {"escapes", "''$ ''' ''\\n ''\\x", "$ '' \n x"},
      {"escaped-lf-starts-a-line", "  a''\\n  b", "a\nb"},
      {"blank-lines-do-not-count", "\n  a\n\n  b", "a\n\nb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<IndentedPiece> pieces;
    lex_indented_text(c.body, pieces);
    std::string out;
    append_dedented(out, pieces);
    EXPECT_EQ(out, c.expected);
  }
}

}  // namespace
