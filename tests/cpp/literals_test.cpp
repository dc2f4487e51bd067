/*
 * Checks the conversion of literal text to values: integers, floats, exact decimals, and the two
 * string forms. Numbers come as unsigned text with a separate sign flag, and out-of-range values
 * must throw instead of being clamped or rounded away. Exact decimals serve here to write out
 * subnormal values in full. Indented strings take two steps, first lexing into pieces and then
 * removing the common indent over all pieces.
 */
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

// 9223372036854775808 is one more than the largest int64_t, so it is valid only with the sign flag
// set. The range check must therefore know the sign.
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
  // The sign is not part of the text, so the message has to put it back for negative literals.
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
      // Below the smallest normal, but not once rounded to 53 bits: no underflow.
      {"just-not-tiny", "2.2250738585072012596e-308", false, 2.2250738585072014e-308},
      {"zero-with-a-huge-exponent", "0.0e-99999999999999999999", false, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared for exact equality: the result must be the nearest double, not merely a close one.
    EXPECT_EQ(parse_float(c.text, c.negative), c.expected);
  }
  // -0.0 == 0.0 is true, so only the sign bit can show that the sign was kept.
  EXPECT_TRUE(std::signbit(parse_float("0.0", true)));
}

TEST(literals_test, floats_out_of_range_and_empty_are_refused) {
  // Underflow is a tiny value that is inexact, even where it rounds to the
  // smallest normal.
  for (std::string_view text : {"1.0e400", "1.0e-400", "4.9e-324", "1.0e-310", "2.2250738585072012e-308",
                                "2.2250738585072012595e-308", "1.0e-99999999999999999999"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(parse_float(text, false), std::out_of_range);
  }
  // Text without a digit before the exponent is malformed, which is a different error from a value
  // out of range.
  EXPECT_THROW(parse_float("", false), std::invalid_argument);
  EXPECT_THROW(parse_float("e5", false), std::invalid_argument);
}

TEST(literals_test, subnormal_written_exactly_is_read) {
  // This is 1 / 2^1074, the smallest positive double. The exponent belongs to the first digit: the
  // value is 4.94... times 10 to the -324.
  const ExactDecimal smallest = exact_decimal(1, 1074);
  EXPECT_EQ(smallest.digits.size(), 751U);
  EXPECT_EQ(smallest.digits.substr(0, 17), "49406564584124654");
  EXPECT_EQ(smallest.exponent, -324);
  // With 323 zeros after the point, the first digit stands at place 324.
  const std::string fixed = "0." + std::string(323, '0') + smallest.digits;
  EXPECT_EQ(parse_float(fixed, true), -std::numeric_limits<double>::denorm_min());
  // Read as an integer, the 751 digits start at 10^750, and 750 - 1074 is again -324.
  EXPECT_EQ(parse_float(smallest.digits + ".0e-1074", false), std::numeric_limits<double>::denorm_min());
  // One more digit, however far down, makes it inexact.
  EXPECT_THROW(parse_float(fixed + "00001", false), std::out_of_range);
}

// Zeros at both ends are dropped, so equal values have equal fields: 500. and .5e3 both become
// digit 5 with exponent 2. The exponent decides before the digits do, which puts 9.99 below 10.
// although 9 is greater than 1.
TEST(literals_test, exact_decimals_compare_by_value) {
  EXPECT_EQ(exact_decimal("0.050e2"), (ExactDecimal{"5", 0}));
  EXPECT_EQ(exact_decimal("500."), exact_decimal(".5e3"));
  EXPECT_EQ(exact_decimal(1, 1), exact_decimal(".5"));
  EXPECT_EQ(exact_decimal("0.000"), ExactDecimal{});
  EXPECT_LT(exact_decimal("0.0"), exact_decimal("1.0e-999"));
  EXPECT_LT(exact_decimal("9.99"), exact_decimal("10."));
  EXPECT_LT(exact_decimal("1.5"), exact_decimal("1.51"));
  EXPECT_GT(exact_decimal("1.6"), exact_decimal("1.51"));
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
  // In the second row the indents are 4 and 2, so 2 columns go and the first line keeps two
  // spaces. An escaped line feed also starts a line whose indent is removed, while the empty line
  // in the last row does not bring the common indent down to 0.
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
