/// \file
/// The direct reader: plain Nix data read in one forward pass over the bytes,
/// with no syntax tree, into the same values the tree-sitter reader builds.
/// It reads only text whose reading it is certain of; at the first thing it
/// does not fully handle it gives up, without output and without error, and
/// the tree-sitter reader reads the document instead and decides everything:
/// errors, lenient readings of other constructs, messages.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk/nix/literals.hpp"
#include "tesk/nix/merge.hpp"
#include "tesk/nix/value.hpp"
#include "tesk/utf8.hpp"

namespace Tesk::Nix {

/// Which reader reads a document. Only tests choose: `automatic` tries the
/// direct reader first, the others force one.
enum class ReadPath { automatic, direct, tree };

/// Raised where the direct reader was forced and gave up, so that a test
/// knows which reader read.
struct DirectReadGaveUp : std::runtime_error {
  DirectReadGaveUp() : std::runtime_error("nix reader: the direct path gave up on this document") {}
};

/// Reads attribute sets (plain and quoted names, dotted paths), lists,
/// strings and indented strings without interpolation, integers, floats,
/// `true`, `false`, `null`, a minus sign on a number literal where Nix allows
/// one, parentheses, comments and whitespace. Builds values in the arena it
/// is given, merging and nesting as the tree-sitter reader does (`store`,
/// `check_depth`). One document at a time.
class DirectReader {
 public:
  explicit DirectReader(Arena& arena) : arena_(arena), paths_(MAX_DEPTH + 1) {}

  DirectReader(const DirectReader&) = delete;
  DirectReader& operator=(const DirectReader&) = delete;

  /// The value of `source`, or nothing where the direct reading gives up:
  /// anything it does not recognise, anything malformed, and anything the
  /// tree-sitter reader would refuse (an integer out of range, a float Nix
  /// refuses, nesting too deep, a dotted path through a scalar). What it
  /// allocated before giving up stays in the arena until its next reset.
  std::optional<NixValue> read(std::string_view source) {
    at_ = source.data();
    end_ = at_ + source.size();
    try {
      skip_gaps();
      NixValue value = read_value(0, true);
      skip_gaps();
      if (at_ == end_) return value;
    } catch (const GiveUp&) {
    } catch (const NestingTooDeep&) {
    } catch (const MergeError&) {
    } catch (const std::overflow_error&) {    // an integer outside 64 bits
    } catch (const std::invalid_argument&) {  // a float the literal functions refuse
    } catch (const std::out_of_range&) {      // a float that overflows or underflows
    }
    forget_partial_work();
    return std::nullopt;
  }

 private:
  struct GiveUp {};
  [[noreturn]] static void give_up() { throw GiveUp{}; }

  /// The values and names of an abandoned document point into the arena:
  /// they go now, before the arena is reset under them.
  void forget_partial_work() noexcept {
    elements_.clear();
    for (NixStrings& path : paths_) path.clear();
  }

  bool at_end() const { return at_ == end_; }
  /// The next byte; NUL at the end, which matches nothing the reader takes.
  char peek() const { return at_ == end_ ? '\0' : *at_; }

  void expect(char c) {
    if (peek() != c) give_up();
    ++at_;
  }

  /// Whether the token just read ends here for certain. Anything else glued
  /// to a number or a keyword (`1a`, `1e5`, `1.5.5`, `true.x`, `1/2`, `a:b`)
  /// makes another token or an operator of it.
  bool at_token_end() const {
    if (at_end()) return true;
    switch (*at_) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
      case ';':
      case ']':
      case ')':
      case '}':
      case '#': return true;
      case '/': return end_ - at_ >= 2 && at_[1] == '*';
      default: return false;
    }
  }

  /// Text the grammar takes whole (a comment): no NUL, and valid UTF-8,
  /// which the tree-sitter runtime would otherwise decode its own way.
  static void check_text(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) give_up();
    for (char c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) {
        if (!utf8::is_valid(text)) give_up();
        return;
      }
    }
  }

  /// Skips whitespace (space, tab, LF, CR) and comments.
  void skip_gaps() {
    while (!at_end()) {
      const char c = *at_;
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++at_;
      } else if (c == '#') {
        const std::string_view rest(at_, static_cast<size_t>(end_ - at_));
        const size_t line_end = std::min(rest.find_first_of("\r\n"), rest.size());
        check_text(rest.substr(0, line_end));
        at_ += line_end;
      } else if (c == '/' && end_ - at_ >= 2 && at_[1] == '*') {
        const std::string_view rest(at_ + 2, static_cast<size_t>(end_ - at_ - 2));
        const size_t close = rest.find("*/");
        if (close == std::string_view::npos) give_up();
        check_text(rest.substr(0, close));
        at_ += 2 + close + 2;
      } else {
        return;
      }
    }
  }

  /// A value, nested `depth` containers deep. A minus sign is allowed where
  /// the grammar takes a negation: not as a list element.
  NixValue read_value(size_t depth, bool negation_allowed) {
    switch (peek()) {
      case '{': return read_attrset(depth);
      case '[': return read_list(depth);
      case '"': return NixValue(read_string());
      case '\'':
        if (end_ - at_ < 2 || at_[1] != '\'') give_up();
        return NixValue(read_indented_string());
      case '(': return read_parenthesized(depth);
      case '-':
        if (!negation_allowed) give_up();
        ++at_;
        skip_gaps();
        if (!literals::is_digit(peek()) && peek() != '.') give_up();
        return read_number(true);
      case '.':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': return read_number(false);
      default: return read_keyword_value();
    }
  }

  /// Parentheses nest no value, so they are counted rather than recursed into.
  NixValue read_parenthesized(size_t depth) {
    size_t levels = 0;
    while (peek() == '(') {
      ++at_;
      ++levels;
      skip_gaps();
    }
    NixValue inner = read_value(depth, true);
    for (; levels > 0; --levels) {
      skip_gaps();
      expect(')');
    }
    return inner;
  }

  /// `true`, `false` or `null`; any other name needs evaluation.
  NixValue read_keyword_value() {
    const std::string_view word = read_identifier();
    NixValue value;
    if (word == nix::True) {
      value = NixValue(true);
    } else if (word == nix::False) {
      value = NixValue(false);
    } else if (word != nix::Null) {
      give_up();
    }
    if (!at_token_end()) give_up();
    return value;
  }

  std::string_view read_identifier() {
    const char* start = at_;
    if (!literals::is_name_start(peek())) give_up();
    ++at_;
    while (!at_end() && literals::is_name_char(*at_)) ++at_;
    return {start, static_cast<size_t>(at_ - start)};
  }

  /// An integer `[0-9]+` or a float as the grammar's token has it:
  /// `[1-9][0-9]*\.[0-9]*` or `0?\.[0-9]+`, then an optional exponent. `01.5`
  /// and `0.` are an integer followed by something else, so they give up.
  NixValue read_number(bool negative) {
    const char* start = at_;
    while (!at_end() && literals::is_digit(*at_)) ++at_;
    const size_t int_digits = static_cast<size_t>(at_ - start);
    bool is_float = false;
    if (peek() == '.') {
      const bool has_fraction_digit = end_ - at_ >= 2 && literals::is_digit(at_[1]);
      if (int_digits == 0 || (int_digits == 1 && *start == '0')) {
        is_float = has_fraction_digit;
      } else {
        is_float = *start != '0';
      }
      if (is_float) {
        ++at_;
        while (!at_end() && literals::is_digit(*at_)) ++at_;
        read_exponent();
      }
    }
    if ((int_digits == 0 && !is_float) || !at_token_end()) give_up();
    const std::string_view text(start, static_cast<size_t>(at_ - start));
    if (is_float) return NixValue(literals::parse_float(text, negative));
    return NixValue(literals::parse_integer(text, negative));
  }

  /// `[Ee][+-]?[0-9]+` when it is all there; a partial one is left to fail
  /// the token end.
  void read_exponent() {
    if (at_end() || (*at_ != 'e' && *at_ != 'E')) return;
    const char* digits = at_ + 1;
    if (digits != end_ && (*digits == '+' || *digits == '-')) ++digits;
    if (digits == end_ || !literals::is_digit(*digits)) return;
    while (digits != end_ && literals::is_digit(*digits)) ++digits;
    at_ = digits;
  }

  /// A double-quoted string without interpolation, unescaped as the
  /// tree-sitter reader does. The scan follows the grammar's string token:
  /// a backslash takes the next byte, and a dollar takes the next byte unless
  /// that ends the string or starts an escape, so `$${` is no interpolation.
  NixStr read_string() {
    ++at_;
    const char* body = at_;
    bool ascii = true;
    for (;;) {
      if (at_end()) give_up();
      const char c = *at_++;
      if (c == '"') break;
      if (c == '\\' || c == '$') {
        if (at_end()) give_up();
        const char next = *at_;
        if (next == '\0' || (c == '$' && next == '{')) give_up();
        if (c == '$' && (next == '"' || next == '\\')) continue;
        ascii = ascii && static_cast<unsigned char>(next) < 0x80;
        ++at_;
      } else if (c == '\0') {
        give_up();
      } else {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
      }
    }
    const std::string_view text(body, static_cast<size_t>(at_ - 1 - body));
    if (!ascii && !utf8::is_valid(text)) give_up();
    NixStr out(arena_);
    out.reserve(text.size());
    literals::append_unescaped(out, text);
    return out;
  }

  /// An indented string without interpolation, dedented as the tree-sitter
  /// reader does. The scan follows the grammar's scanner: `'''`, `''$` and
  /// `''\x` are escapes, any other `''` closes, and `$$` is two dollars.
  NixStr read_indented_string() {
    at_ += 2;
    const char* body = at_;
    bool ascii = true;
    for (;;) {
      if (at_end() || *at_ == '\0') give_up();
      const char c = *at_;
      if (c == '\'' && end_ - at_ >= 2 && at_[1] == '\'') {
        const char after = end_ - at_ >= 3 ? at_[2] : '\0';
        if (after == '\'' || after == '$') {
          at_ += 3;
        } else if (after == '\\') {
          if (end_ - at_ < 4 || at_[3] == '\0') give_up();
          ascii = ascii && static_cast<unsigned char>(at_[3]) < 0x80;
          at_ += 4;
        } else {
          break;
        }
      } else if (c == '$') {
        if (end_ - at_ >= 2 && at_[1] == '{') give_up();
        at_ += end_ - at_ >= 2 && at_[1] == '$' ? 2 : 1;
      } else {
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        ++at_;
      }
    }
    const std::string_view text(body, static_cast<size_t>(at_ - body));
    at_ += 2;
    if (!ascii && !utf8::is_valid(text)) give_up();
    std::vector<literals::IndentedPiece> pieces;
    literals::lex_indented_text(text, pieces);
    NixStr out(arena_);
    literals::append_dedented(out, std::move(pieces));
    return out;
  }

  /// One attribute name: a name that is no keyword (`or` is one the grammar
  /// takes as a name), or a quoted name.
  NixStr read_name() {
    if (peek() == '"') return read_string();
    const std::string_view name = read_identifier();
    if (literals::is_reserved(name)) give_up();
    return NixStr(name.data(), name.size(), arena_);
  }

  NixValue read_attrset(size_t depth) {
    check_depth(depth);
    ++at_;
    nix::attrset set(arena_);
    skip_gaps();
    while (peek() != '}') {
      read_binding(set, depth + 1);
      skip_gaps();
    }
    ++at_;
    return NixValue(std::move(set));
  }

  /// `a.b."c" = value;` into `target`. Each name after the first nests the
  /// value one set deeper, as in the tree-sitter reader.
  void read_binding(nix::attrset& target, size_t depth) {
    NixStrings& path = paths_[depth];  // one per depth: the value's own bindings lie deeper
    path.clear();
    for (;;) {
      path.push_back(read_name());
      skip_gaps();
      if (peek() != '.') break;
      ++at_;
      skip_gaps();
    }
    expect('=');
    skip_gaps();
    const size_t value_depth = depth + path.size() - 1;
    if (path.size() > 1) check_depth(value_depth - 1);
    NixValue value = read_value(value_depth, true);
    skip_gaps();
    expect(';');
    store(target, path, std::move(value), arena_);
    path.clear();
  }

  /// The elements gather on one stack shared by all lists, so each list is
  /// allocated once at its final size: the arena never takes back the
  /// buffers a growing vector leaves behind.
  NixValue read_list(size_t depth) {
    check_depth(depth);
    ++at_;
    const size_t first = elements_.size();
    skip_gaps();
    while (peek() != ']') {
      elements_.push_back(read_value(depth + 1, false));
      skip_gaps();
    }
    ++at_;
    const auto from = elements_.begin() + static_cast<std::ptrdiff_t>(first);
    nix::array list(std::make_move_iterator(from), std::make_move_iterator(elements_.end()), arena_);
    elements_.erase(from, elements_.end());
    return NixValue(std::move(list));
  }

  Arena& arena_;
  std::vector<NixStrings> paths_;
  std::vector<NixValue> elements_;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
};

}  // namespace Tesk::Nix
