/// \file
/// Parsing within a work budget linear in the text's length, so that
/// malformed text, too, is read in linear time.
///
/// The runtime's error recovery can take time quadratic or worse in the text
/// after an error: in `{ a = ,!,!,!…` each `,` is recovered from against a
/// stack one `!` deeper than the last. The reader refuses any text with an
/// error, so recovery serves only the diagnosis, which needs the text up to
/// the first error and the few bytes the lexer looks at beyond it. A parse
/// that overruns its budget is given up; the error is then found by a parse
/// that stops soon after it (see `first_error`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/diagnosis.hpp"
#include "tesk/nix/first_error.hpp"
#include "tesk/nix/syntax_error.hpp"

namespace Tesk::Nix {

namespace budget_detail {

/// The runtime's progress checks (one per hundred or so steps) a parse may
/// have made when it has reached a byte: one per this many bytes before it,
/// and a few more. Measured against the bytes reached rather than the whole
/// text, so that recovery is stopped before it gets deep. Text without error
/// needs at most about one per 16 bytes (nested parentheses, each a token
/// that several reductions follow), eight times less than this allows, for
/// a text whose parse overran would be refused; recovery from the errors
/// that stall needs far more, near the error, where the budget stops it.
inline constexpr size_t BYTES_PER_CHECK = 2;
inline constexpr size_t CHECKS_AT_LEAST = 256;

/// Tells, asked at each progress check, when a parse has overrun its budget.
class Budget {
 public:
  bool operator()(ts::ParseProgress progress) {
    return ++checks_ > CHECKS_AT_LEAST + progress.byteOffset / BYTES_PER_CHECK;
  }

 private:
  size_t checks_ = 0;
};

/// The tree of `text`, or an empty one when the parse overran its budget.
inline ts::Tree parse_within_budget(ts::Parser& parser, std::string_view text) {
  Budget over_budget;
  return parser.parseString(text, over_budget);
}

}  // namespace budget_detail

/// The syntax tree of `source`, which must be shorter than 4 GiB. Throws
/// `SyntaxError` when the text has an error.
inline ts::Tree parse_without_error(ts::Parser& parser, std::string_view source) {
  ts::Tree tree = budget_detail::parse_within_budget(parser, source);
  if (tree && !tree.hasError()) return tree;
  // The parse that finds the error stops soon after it, within the budget
  // of a text that overran only in recovery.
  budget_detail::Budget over_budget;
  const FirstError error = first_error(parser, source, over_budget);
  const Diagnosis diagnosis = diagnose(error, parser.getLanguage(), source);
  throw SyntaxError(source, diagnosis.pos, diagnosis.describe());
}

}  // namespace Tesk::Nix
