/// \file
/// Parsing within a work budget linear in the text's length, so that
/// malformed text, too, is read in linear time.
///
/// The runtime's error recovery can take time quadratic or worse in the text
/// after an error: in `{ a = ,!,!,!…` each `,` is recovered from against a
/// stack one `!` deeper than the last. The reader refuses any text with an
/// error, so recovery serves only the diagnosis, which needs the text up to
/// the first error and the few bytes the lexer looks at beyond it. A parse
/// that overruns its budget is given up, and the error looked for in ever
/// longer prefixes of the text, each parsed within a budget of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/diagnosis.hpp"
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

/// Bytes past an error's token that a prefix keeps for its diagnosis to be
/// the whole text's: the lexer's look-ahead, which the scanner bounds at 255.
inline constexpr size_t LOOK_AHEAD = 256;

/// The tree of `text`, or an empty one when the parse overran its budget.
inline ts::Tree parse_within_budget(ts::Parser& parser, std::string_view text) {
  size_t checks = 0;
  auto over_budget = [&checks](ts::ParseProgress progress) {
    return ++checks > CHECKS_AT_LEAST + progress.byteOffset / BYTES_PER_CHECK;
  };
  return parser.parseString(text, over_budget);
}

/// The diagnosis of `source`'s first error from its prefix `prefix`, when
/// the prefix settles it: an error far enough from the cut that the text
/// after it cannot change how the tokens before it are read.
inline std::optional<Diagnosis> diagnosis_from(ts::Parser& parser, std::string_view source,
                                               std::string_view prefix) {
  const ts::Tree tree = parse_within_budget(parser, prefix);
  if (!tree || !tree.hasError()) return std::nullopt;
  Diagnosis diagnosis = diagnose(tree.getRootNode(), prefix);
  if (prefix.size() < source.size() && diagnosis.pos + LOOK_AHEAD > prefix.size()) return std::nullopt;
  return diagnosis;
}

/// The syntax error of `source`, whose parse overran its budget: the first
/// error of the shortest prefix, of doubling lengths, that settles it. The
/// prefixes' budgets add up to at most about twice the whole text's. When none
/// settles it, the error is reported where the longest prefix tried began to
/// be uncertain.
inline SyntaxError syntax_error_by_prefixes(ts::Parser& parser, std::string_view source) {
  size_t known_good = 0;
  // The first prefix settles an error in the text's first 64 bytes.
  for (size_t length = LOOK_AHEAD + 64;; length *= 2) {
    const std::string_view prefix = source.substr(0, length);
    if (const std::optional<Diagnosis> found = diagnosis_from(parser, source, prefix))
      return SyntaxError(source, found->pos, found->describe());
    if (prefix.size() == source.size()) break;
    known_good = prefix.size() - LOOK_AHEAD;
  }
  return SyntaxError(source, known_good, "unexpected text");
}

}  // namespace budget_detail

/// The syntax tree of `source`, which must be shorter than 4 GiB. Throws
/// `SyntaxError` when the text has an error.
inline ts::Tree parse_without_error(ts::Parser& parser, std::string_view source) {
  ts::Tree tree = budget_detail::parse_within_budget(parser, source);
  if (!tree) throw budget_detail::syntax_error_by_prefixes(parser, source);
  if (tree.hasError()) throw syntax_error_in(tree.getRootNode(), source);
  return tree;
}

}  // namespace Tesk::Nix
