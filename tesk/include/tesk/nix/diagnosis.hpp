/// \file
/// What is wrong in a text the grammar refuses, found in its error tree: the
/// token that cannot continue the text, and what could, in Nix's words.
///
/// The runtime's error recovery reshapes the tree around an error (a prefix
/// that parsed may end up inside an error node), so the error node's start is
/// no guide. The parse states survive it: every token keeps the state it was
/// read in, and every node the state before it. Walking the tokens in order,
/// the first one that is not valid in the state before it is where an LR
/// parser such as Nix's stops; when every token passes, the text ended too
/// early.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk/cpp_tree_sitter.hpp"

namespace Tesk::Nix {

/// The token at which the text goes wrong: `pos` is its byte offset (the
/// length of the text for its end), `unexpected` and `expected` name tokens as
/// Nix does; `expected` is empty when the choice is too wide to be useful.
struct Diagnosis {
  size_t pos;
  std::string unexpected;
  std::vector<std::string> expected;

  /// "unexpected X" or "unexpected X, expecting Y or Z".
  std::string describe() const {
    std::string text = "unexpected " + unexpected;
    for (size_t i = 0; i < expected.size(); ++i) text += (i == 0 ? ", expecting " : " or ") + expected[i];
    return text;
  }
};

namespace diagnosis_detail {

/// Nix's names for the grammar's tokens, in the order Nix lists the tokens it
/// expects. A token absent here (a comment, a piece of a string's body that
/// Nix does not name) is left out of the expected tokens.
inline constexpr std::pair<std::string_view, std::string_view> NIX_TOKEN_NAMES[] = {
    {"end", "end of file"},
    {"identifier", "identifier"},
    {"integer", "integer"},
    {"float", "floating-point literal"},
    {"_indented_fragment", "indented string"},
    {"path", "path"},
    {"_path_start", "path"},
    {"search_path", "'<…>' path"},
    {"uri", "URI"},
    {"if", "'if'"},
    {"then", "'then'"},
    {"else", "'else'"},
    {"assert", "'assert'"},
    {"with", "'with'"},
    {"let", "'let'"},
    {"in", "'in'"},
    {"rec", "'rec'"},
    {"inherit", "'inherit'"},
    {"==", "'=='"},
    {"!=", "'!='"},
    {"<=", "'<='"},
    {">=", "'>='"},
    {"&&", "'&&'"},
    {"||", "'||'"},
    {"->", "'->'"},
    {"//", "'//'"},
    {"++", "'++'"},
    {"|>", "'|>'"},
    {"<|", "'<|'"},
    {"or", "'or'"},
    {"${", "'${'"},
    {"''", "''"},  // start or end of an indented string: see `token_name`
    {"...", "'...'"},
    {"\"", "'\"'"},
    {"string", "'\"'"},
    {"_string_end", "'\"'"},
    {"true", "identifier"},
    {"false", "identifier"},
    // Nix's lexer has no unterminated comment: it reads the `/` alone.
    {"unterminated_comment", "'/'"},
};

inline constexpr std::string_view SINGLE_CHARACTER_TOKENS = "{}[]();:=,.@?!+-*/<>";

/// Where `grammar_name` stands in `NIX_TOKEN_NAMES`, or nothing.
inline std::optional<size_t> table_index(std::string_view grammar_name) {
  for (size_t i = 0; i < std::size(NIX_TOKEN_NAMES); ++i) {
    if (NIX_TOKEN_NAMES[i].first == grammar_name) return i;
  }
  return std::nullopt;
}

/// Nix's name for the token of kind `grammar_name`, or nothing when Nix has
/// none. `in_indented_body` tells the two uses of `''` apart.
inline std::optional<std::string> token_name(std::string_view grammar_name, bool in_indented_body) {
  if (grammar_name.size() == 1 && SINGLE_CHARACTER_TOKENS.find(grammar_name[0]) != std::string_view::npos)
    return "'" + std::string(grammar_name) + "'";
  if (grammar_name == "''")
    return in_indented_body ? "end of an indented string" : "start of an indented string";
  const std::optional<size_t> index = table_index(grammar_name);
  if (!index) return std::nullopt;
  return std::string(NIX_TOKEN_NAMES[*index].second);
}

/// The rank in Nix's lists of expected tokens of a token Nix names (see
/// `token_name`): the table's order, then the single characters'.
inline size_t rank(std::string_view grammar_name) {
  if (const std::optional<size_t> index = table_index(grammar_name)) return *index;
  return std::size(NIX_TOKEN_NAMES) + SINGLE_CHARACTER_TOKENS.find(grammar_name.front());
}

/// Nix's name for the token `leaf`, whose text is `text`.
inline std::string unexpected_name(ts::Node leaf, std::string_view text) {
  if (leaf.isError()) return "invalid token";
  const std::string_view kind = leaf.getLanguage().getSymbolName(leaf.getGrammarSymbol());
  if ((kind == "path" || kind == "_path_start") && text.starts_with('~')) return "'~/…' path";
  // An unexpected `''` opens a string: inside one's body it would be valid.
  const std::optional<std::string> name = token_name(kind, false);
  return name ? *name : "'" + std::string(kind) + "'";
}

/// Whether `symbol` may come next in parse `state`.
inline bool is_valid_in(ts::Language language, ts::StateId state, ts::Symbol symbol) {
  ts::LookaheadIterator valid(language, state);
  if (!valid) return false;
  while (valid.next()) {
    if (valid.currentSymbol() == symbol) return true;
  }
  return false;
}

/// Nix's names for the tokens valid in `state`, in Nix's order; empty when
/// more than four are, as Nix then names none.
inline std::vector<std::string> expected_in(ts::Language language, ts::StateId state) {
  constexpr size_t MOST_NAMED = 4;
  std::vector<std::string_view> kinds;
  ts::LookaheadIterator valid(language, state);
  if (!valid) return {};
  bool in_indented_body = false;
  while (valid.next()) {
    const std::string_view kind = language.getSymbolName(valid.currentSymbol());
    in_indented_body = in_indented_body || kind == "_indented_fragment";
    if (token_name(kind, false)) kinds.push_back(kind);
  }
  std::ranges::stable_sort(kinds, {}, rank);
  std::vector<std::string> names;
  for (std::string_view kind : kinds) {
    std::string name = *token_name(kind, in_indented_body);
    if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
  }
  if (names.size() > MOST_NAMED) return {};
  return names;
}

/// The walk over the tokens of an error tree, in source order.
class TokenWalk {
 public:
  TokenWalk(ts::Node root, std::string_view source) : root_(root), source_(source) {}

  Diagnosis run() {
    ts::Cursor cursor = root_.getCursor();
    for (;;) {
      const ts::Node node = cursor.getCurrentNode();
      const bool leaf = node.getChildCount() == 0 || node.isMissing();
      if (leaf) {
        if (std::optional<Diagnosis> found = visit_token(node)) return *std::move(found);
      } else if (cursor.gotoFirstChild()) {
        continue;
      }
      while (!cursor.gotoNextSibling()) {
        if (!cursor.gotoParent()) return at_end();
        leave(cursor.getCurrentNode());
      }
    }
  }

 private:
  /// Checks the token `leaf`; a diagnosis when it is where the text fails.
  std::optional<Diagnosis> visit_token(ts::Node leaf) {
    if (leaf.isMissing()) {
      if (!missing_) missing_ = leaf;
      return std::nullopt;
    }
    if (leaf.isExtra() && !leaf.isError()) return std::nullopt;  // a comment
    const std::string_view text = leaf.getSourceRange(source_);
    const auto fails_here = [&](ts::StateId state) {
      return Diagnosis{leaf.getByteRange().start, unexpected_name(leaf, text), expectation(state)};
    };
    // A token inserted by recovery names what was missing before this one;
    // tokens that recovery put aside, all of them valid, were put aside
    // because this one could not follow them.
    if (missing_ || leaf.isError() || after_error_node_) return fails_here(state_before_next());
    const ts::StateId read_in = leaf.getParseState();
    if (read_in == 0 || !is_valid_in(language(), read_in, leaf.getGrammarSymbol()))
      return fails_here(read_in);
    // The state a token is read in still holds the reductions it triggers; a
    // reduction valid there may lead to a state where the token is not.
    const ts::StateId reduced = state_before_next();
    if (reduced != 0 && !is_valid_in(language(), reduced, leaf.getGrammarSymbol()))
      return fails_here(reduced);
    last_token_ = leaf;
    completed_ = leaf;
    return std::nullopt;
  }

  /// Called when the walk leaves `node`, all of whose tokens it has seen.
  void leave(ts::Node node) {
    after_error_node_ = after_error_node_ || node.isError();
    // A node that recovery built has no parse state: its extent says
    // nothing of what the parser had reduced.
    const ts::StateId after = node.getNextParseState();
    const bool parsed = !node.isError() && after != 0 && ts::LookaheadIterator(language(), after);
    if (last_token_ && parsed && node.getByteRange().end == last_token_->getByteRange().end)
      completed_ = node;
  }

  /// Every token could continue the text: it ended too early.
  Diagnosis at_end() const { return {source_.size(), "end of file", expectation(state_before_next())}; }

  /// The state after the largest node that ends with the last good token:
  /// where the parser stood, reductions done, when the next token came.
  ts::StateId state_before_next() const { return completed_ ? completed_->getNextParseState() : 0; }

  std::vector<std::string> expectation(ts::StateId state) const {
    // Recovery stands in any value for a missing one; only a missing
    // keyword or punctuation says what the grammar needed.
    if (missing_ && !missing_->isNamed()) {
      const std::optional<std::string> name =
          token_name(language().getSymbolName(missing_->getGrammarSymbol()), false);
      if (name) return {*name};
    }
    return state == 0 ? std::vector<std::string>{} : expected_in(language(), state);
  }

  ts::Language language() const { return root_.getLanguage(); }

  ts::Node root_;
  std::string_view source_;
  std::optional<ts::Node> last_token_;
  std::optional<ts::Node> completed_;
  std::optional<ts::Node> missing_;
  bool after_error_node_ = false;
};

}  // namespace diagnosis_detail

/// Where and why `root`'s tree, parsed from `source`, has its first error.
inline Diagnosis diagnose(ts::Node root, std::string_view source) {
  return diagnosis_detail::TokenWalk(root, source).run();
}

}  // namespace Tesk::Nix
