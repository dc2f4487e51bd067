/// \file
/// What is wrong in a text at its first error, in Nix's words: the token that
/// cannot continue the text, named as Nix's lexer reads it, and the tokens
/// that could, as Nix's parser lists them.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/first_error.hpp"
#include "tesk/nix/parse_table.hpp"

namespace Tesk::Nix {

/// The token at which the text goes wrong: `pos` is its byte offset (the
/// length of the text for its end), `unexpected` and `expected` name tokens as
/// Nix does; `expected` is empty when the choice is too wide to be useful.
struct Diagnosis {
  size_t pos;
  std::string unexpected;
  std::vector<std::string> expected;
  /// A fault that Nix's lexer reports by itself, in place of a token.
  std::string lexical_fault = {};

  /// "unexpected X" or "unexpected X, expecting Y or Z", or the lexical fault.
  std::string describe() const {
    if (!lexical_fault.empty()) return lexical_fault;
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

/// The single characters Nix's grammar reads, in the order its lists name them
/// (that of their first use in its rules).
inline constexpr std::string_view SINGLE_CHARACTER_TOKENS = "<>+-*/?:@{};!.()[]=,";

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

/// Nix's operators of more than one character, longest first: Nix's lexer
/// reads the longest one at a place whatever may follow there, where the
/// grammar's lexer reads only tokens that may (`-` of `->` where a value
/// starts).
inline constexpr std::string_view NIX_OPERATORS[] = {
    "...", "->", "==", "!=", "<=", ">=", "&&", "||", "//", "++", "|>", "<|", "${",
};

inline constexpr std::string_view NIX_KEYWORDS[] = {
    "if", "then", "else", "assert", "with", "let", "in", "rec", "inherit", "or",
};

/// The operator of Nix's lexer at the start of `text`, or nothing.
inline std::string_view operator_at(std::string_view text) {
  for (std::string_view op : NIX_OPERATORS) {
    if (text.starts_with(op)) return op;
  }
  return {};
}

/// How much of `text` Nix's lexer reads as one token whatever the parser
/// expects, where the grammar's lexer, reading only what may come next, may
/// read less: an operator, or a float that starts with its dot (`.5` after a
/// name, where the grammar's lexer reads a selection's dot). 0 for none.
inline size_t context_free_token_length(std::string_view text) {
  if (text.size() > 1 && text[0] == '.' && std::isdigit(static_cast<unsigned char>(text[1]))) {
    size_t end = 2;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
    return end;
  }
  return operator_at(text).size();
}

/// The name or keyword at the start of `text`, or nothing.
inline std::string_view word_at(std::string_view text) {
  const auto starts_word = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; };
  const auto in_word = [&](char c) {
    return starts_word(c) || std::isdigit(static_cast<unsigned char>(c)) || c == '\'' || c == '-';
  };
  if (text.empty() || !starts_word(text[0])) return {};
  size_t end = 1;
  while (end < text.size() && in_word(text[end])) ++end;
  return text.substr(0, end);
}

/// Nix's name for the token at byte `pos` of `source`, which the grammar's
/// lexer read as a token of kind `kind`.
inline std::string unexpected_name(std::string_view source, size_t pos, std::string_view kind) {
  if (pos >= source.size()) return "end of file";
  const std::string_view text = source.substr(pos);
  if (const std::string_view op = operator_at(text); !op.empty()) return "'" + std::string(op) + "'";
  if (context_free_token_length(text) > 0) return "floating-point literal";
  // A dollar that opens no interpolation begins no token of Nix's.
  if (kind == "ERROR" || text.starts_with('$')) return "invalid token";
  const auto is_keyword = [](std::string_view word) {
    return std::ranges::find(NIX_KEYWORDS, word) != std::end(NIX_KEYWORDS);
  };
  // The grammar's lexer reads a keyword as a name where only a name may stand.
  if (kind == "identifier" || kind == "true" || kind == "false" || is_keyword(kind)) {
    const std::string_view word = word_at(text);
    return is_keyword(word) ? "'" + std::string(word) + "'" : "identifier";
  }
  if ((kind == "path" || kind == "_path_start") && text.starts_with('~')) return "'~/…' path";
  // An unexpected `''` opens a string: inside one's body it would be valid.
  const std::optional<std::string> name = token_name(kind, false);
  return name ? *name : "'" + std::string(kind) + "'";
}

/// The stack of parse states of an LR parser that replays reductions over a
/// recorded stack, leaving the record as it is.
class ReplayStack {
 public:
  ReplayStack(const StateStack& recorded, size_t top) : recorded_(recorded), top_(top) {}

  ts::StateId state() const { return pushed_.empty() ? recorded_.state(top_) : pushed_.back(); }
  void pop(size_t count) {
    for (; count > 0 && !pushed_.empty(); --count) pushed_.pop_back();
    top_ = recorded_.pop(top_, count);
  }
  void push(ts::StateId state) { pushed_.push_back(state); }

 private:
  const StateStack& recorded_;
  size_t top_;
  std::vector<ts::StateId> pushed_;
};

/// The state in which Nix's parser would report an error met with `stack`
/// (left there): its parser reduces by a state's most common reduction
/// whatever the token, and finds the token wrong only in a state that shifts
/// alone. Replayed here on the grammar's table.
inline ts::StateId reporting_state(ts::Language language, ReplayStack& stack) {
  struct Reduction {
    ts::Symbol symbol;
    uint8_t child_count;
    size_t tokens;
  };
  // A reduction of no child may lead in circles; real chains are short.
  constexpr int MOST_REDUCTIONS = 64;
  // Nix has no empty document: its start state reduces nothing.
  for (int step = 0; step < MOST_REDUCTIONS && stack.state() != StateStack::START_STATE; ++step) {
    std::vector<Reduction> reductions;
    for (ts::Symbol token = 0; token < parse_table::token_count(language); ++token) {
      for (const TSParseAction& action : parse_table::actions(language, stack.state(), token)) {
        if (action.type != TSParseActionTypeReduce) continue;
        auto same = std::ranges::find_if(reductions, [&](const Reduction& r) {
          return r.symbol == action.reduce.symbol && r.child_count == action.reduce.child_count;
        });
        if (same == reductions.end())
          reductions.push_back({action.reduce.symbol, action.reduce.child_count, 1});
        else
          ++same->tokens;
      }
    }
    if (reductions.empty()) break;
    // `{ a` may begin a set or a function's formals; Nix's parser reports
    // what the set would need.
    const auto preference = [&](const Reduction& r) {
      return std::pair(language.getSymbolName(r.symbol) != "formal", r.tokens);
    };
    const Reduction& most = *std::ranges::max_element(reductions, {}, preference);
    stack.pop(most.child_count);
    const ts::StateId next = ts_language_next_state(language.impl, stack.state(), most.symbol);
    if (next == 0) break;
    stack.push(next);
  }
  return stack.state();
}

/// The tokens `state` shifts (or accepts), by the grammar's names.
inline std::vector<std::string_view> shifted_in(ts::Language language, ts::StateId state) {
  std::vector<std::string_view> kinds;
  for (ts::Symbol token = 0; token < parse_table::token_count(language); ++token) {
    const auto continues = [](const TSParseAction& action) {
      return action.type == TSParseActionTypeAccept ||
             (action.type == TSParseActionTypeShift && !action.shift.extra);
    };
    if (std::ranges::any_of(parse_table::actions(language, state, token), continues))
      kinds.push_back(language.getSymbolName(token));
  }
  return kinds;
}

/// The tokens of `kinds`, shifted where Nix's parser reports an error, that
/// Nix's grammar would name there. Where the two grammars differ in shape,
/// Nix's lists are taken as they are: inside a double-quoted string it names
/// only the closing quote; among bindings only the keywords that may follow
/// (`inherit`, and `in` in a `let`), as its binding list reduces before a
/// name or `}`; and after an attribute path before `=` also the `.`, as its
/// paths grow to the left while ours are reduced whole.
inline std::vector<std::string_view> as_nix_lists(std::vector<std::string_view> kinds) {
  const auto has = [&](std::string_view kind) { return std::ranges::find(kinds, kind) != kinds.end(); };
  if (has("_string_fragment")) return {"_string_end"};
  if (has("inherit")) {
    std::erase_if(kinds, [](std::string_view kind) { return kind != "inherit" && kind != "in"; });
  }
  if (has("=") && !has(".")) kinds.push_back(".");
  return kinds;
}

/// Nix's names for the tokens that may follow where Nix reports an error in
/// `state`, in Nix's order; empty when more than four are, as Nix then names
/// none.
inline std::vector<std::string> expected_in(ts::Language language, ts::StateId state) {
  constexpr size_t MOST_NAMED = 4;
  std::vector<std::string_view> kinds = as_nix_lists(shifted_in(language, state));
  const bool in_indented_body = std::ranges::find(kinds, "_indented_fragment") != kinds.end();
  std::erase_if(kinds, [](std::string_view kind) { return !token_name(kind, false); });
  std::ranges::stable_sort(kinds, {}, rank);
  std::vector<std::string> names;
  for (std::string_view kind : kinds) {
    std::string name = *token_name(kind, in_indented_body);
    if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
  }
  if (names.size() > MOST_NAMED) return {};
  return names;
}

}  // namespace diagnosis_detail

/// What is wrong in `source` at its first error, `error`, found by parsing
/// it with `language`.
inline Diagnosis diagnose(const FirstError& error, ts::Language language, std::string_view source) {
  using namespace diagnosis_detail;
  const std::optional<ReadToken>& previous = error.previous;
  // Nix's lexer places an error at the very end of the text, right after a
  // path, at the start of the path's last token.
  const auto path_end_or_start = [&](const ReadToken& path) {
    return path.end == source.size() ? path.start : path.end;
  };
  // A path may end in `/` only before an interpolation.
  if (error.token.kind == "_unfinished_path")
    return {path_end_or_start(error.token), {}, {}, "path has a trailing slash"};
  if (previous && previous->kind == "_path_fragment_slash")
    return {path_end_or_start(*previous), {}, {}, "path has a trailing slash"};
  if (previous && error.token.start == source.size() && previous->end == source.size() &&
      (previous->kind == "path" || error.last_kind == "_path_end"))
    return {previous->start, "end of file", {}};
  // A token the grammar's lexer read shorter than Nix's lexer would have
  // been read whole had it been valid there: Nix fails on it.
  const bool split =
      previous && previous->end == error.token.start &&
      context_free_token_length(source.substr(previous->start)) > previous->end - previous->start;
  const ReadToken& token = split ? *previous : error.token;
  ReplayStack stack(error.stacks, split ? error.stack_before_previous : error.stack);
  return {token.start, unexpected_name(source, token.start, token.kind),
          expected_in(language, reporting_state(language, stack))};
}

}  // namespace Tesk::Nix
