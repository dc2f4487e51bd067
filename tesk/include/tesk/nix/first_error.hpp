/// \file
/// Where the parser first finds a text wrong, told by the parser itself.
///
/// The grammar has no conflicts, so the runtime parses a text as one LR
/// parser until a token has no action: that token is the first that no valid
/// text could continue, as in Nix's parser. What recovery then builds is no
/// guide to it (a prefix that parsed may end up inside an error node, and the
/// tokens hidden in strings and paths are not in the tree at all), but the
/// runtime's log tells each step before it: what was read where, what was
/// shifted and reduced. Following the log keeps the parser's stack of states,
/// and the parse is given up soon after the error, before recovery gets far.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/parse_table.hpp"

namespace Tesk::Nix {

/// A token the parser read: its byte range and the runtime's name for its kind.
struct ReadToken {
  size_t start;
  size_t end;
  std::string kind;
};

/// A stack of parse states that keeps every state it ever held, so that a
/// former stack is kept by its top's index alone.
class StateStack {
 public:
  /// Where an empty stack stands.
  static constexpr size_t BOTTOM = SIZE_MAX;

  size_t push(size_t below, ts::StateId state) {
    entries_.push_back({state, below});
    return entries_.size() - 1;
  }
  /// The stack under `top`, `count` states down; the bottom when it runs out.
  size_t pop(size_t top, size_t count) const {
    for (; count > 0 && top != BOTTOM; --count) top = entries_[top].below;
    return top;
  }
  /// The state at `top`; the start state for an empty stack.
  ts::StateId state(size_t top) const { return top == BOTTOM ? START_STATE : entries_[top].state; }

  static constexpr ts::StateId START_STATE = 1;

 private:
  struct Entry {
    ts::StateId state;
    size_t below;
  };
  std::vector<Entry> entries_;
};

/// The first error of a text: the token that could not be read, the last one
/// with text read before it, and the parser's stacks when it read each.
struct FirstError {
  ReadToken token{0, 0, "end"};
  std::optional<ReadToken> previous;
  /// The kind of the token read last, empty or not.
  std::string last_kind;
  StateStack stacks;
  /// The stack when the parser gave up on `token`, its reductions done.
  size_t stack = StateStack::BOTTOM;
  /// The stack in which `previous` was read, before its reductions.
  size_t stack_before_previous = StateStack::BOTTOM;
};

namespace first_error_detail {

/// The number after `key` in `message`, or 0.
inline size_t number_after(std::string_view message, std::string_view key) {
  const size_t at = message.rfind(key);
  size_t value = 0;
  if (at != std::string_view::npos) std::from_chars(message.data() + at + key.size(), message.end(), value);
  return value;
}

/// Follows the runtime's log of a parse up to its first error.
class LogReader {
 public:
  LogReader(ts::Language language, std::string_view source) : language_(language), source_(source) {
    for (ts::Symbol symbol = parse_table::token_count(language); symbol < language.getSymbolCount(); ++symbol)
      rules_named_.emplace(language.getSymbolName(symbol), symbol);
  }

  void operator()(std::string_view message) {
    if (found_) return;
    if (message.starts_with("process ")) {
      read_from_ = offset_of(number_after(message, "row:"), number_after(message, "col:"));
    } else if (message.starts_with("lexed_lookahead sym:")) {
      const size_t size_at = message.rfind(", size:");
      const size_t start = skip_whitespace(read_from_);
      lookahead_ = {start, read_from_ + number_after(message, ", size:"),
                    std::string(message.substr(20, size_at - 20))};
      lookahead_stack_ = error_.stack;
    } else if (message.starts_with("shift state:")) {
      error_.stack =
          error_.stacks.push(error_.stack, static_cast<ts::StateId>(number_after(message, "state:")));
      error_.last_kind = lookahead_.kind;
      // An empty token (a path's end) holds no text Nix could read otherwise.
      if (lookahead_.end > lookahead_.start) {
        error_.previous = lookahead_;
        error_.stack_before_previous = lookahead_stack_;
      }
    } else if (message.starts_with("reduce sym:")) {
      reduce(message.substr(11, message.rfind(", child_count:") - 11), number_after(message, "child_count:"));
    } else if (message.starts_with("detect_error")) {
      error_.token = lookahead_;
      found_ = true;
    }
  }

  bool found() const { return found_; }

  /// The error found; when the parse was given up before one, the token it
  /// stopped at.
  FirstError take() {
    if (!found_) error_.token = lookahead_;
    return std::move(error_);
  }

 private:
  /// Replaces the top `child_count` states by the one the rule named `name`
  /// leads to. Several rules may share a public name (an alias); only one of
  /// them leads anywhere from the state below.
  void reduce(std::string_view name, size_t child_count) {
    const size_t below = error_.stacks.pop(error_.stack, child_count);
    const ts::StateId from = error_.stacks.state(below);
    auto [first, last] = rules_named_.equal_range(std::string(name));
    for (; first != last; ++first) {
      const ts::StateId to = ts_language_next_state(language_.impl, from, first->second);
      if (to != 0) {
        error_.stack = error_.stacks.push(below, to);
        return;
      }
    }
    error_.stack = below;
  }

  /// The byte offset of a (0-based row, byte column) position. Positions come
  /// in order before the first error, so one pass over the text serves.
  size_t offset_of(size_t row, size_t column) {
    while (row_ < row) {
      const size_t newline = source_.find('\n', row_start_);
      if (newline == std::string_view::npos) break;
      row_start_ = newline + 1;
      ++row_;
    }
    return row_start_ + column;
  }

  /// Where the token read from `at` starts: past the whitespace the lexer
  /// skips (comments are tokens of their own).
  size_t skip_whitespace(size_t at) const {
    const size_t found = source_.find_first_not_of(" \t\r\n", at);
    return found == std::string_view::npos ? source_.size() : found;
  }

  ts::Language language_;
  std::string_view source_;
  std::unordered_multimap<std::string, ts::Symbol> rules_named_;
  size_t row_ = 0;
  size_t row_start_ = 0;
  size_t read_from_ = 0;
  ReadToken lookahead_{0, 0, "end"};
  size_t lookahead_stack_ = StateStack::BOTTOM;
  FirstError error_;
  bool found_ = false;
};

}  // namespace first_error_detail

/// The first error of `source`, which has one, parsed by `parser` again;
/// `over_budget(progress)` tells when to give the parse up (see
/// `parse_within_budget`), which cannot happen before the error in a text the
/// budget was meant for.
template <typename OverBudget>
FirstError first_error(ts::Parser& parser, std::string_view source, OverBudget& over_budget) {
  first_error_detail::LogReader log(parser.getLanguage(), source);
  auto stop = [&](ts::ParseProgress progress) { return log.found() || over_budget(progress); };
  parser.parseStringLogged(source, log, stop);
  return log.take();
}

}  // namespace Tesk::Nix
