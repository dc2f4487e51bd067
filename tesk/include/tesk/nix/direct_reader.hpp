/// \file
/// The direct reader: plain Nix data read in one forward pass over the bytes,
/// with no syntax tree, into whatever its builder makes of it (the same
/// values the tree-sitter reader builds, or Python objects). It reads only
/// text whose reading it is certain of; at the first thing it does not fully
/// handle it gives up, without output and without error, and the tree-sitter
/// reader reads the document instead and decides everything: errors, lenient
/// readings of other constructs, messages.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk/byte_scan.hpp"
#include "tesk/nix/literals.hpp"
#include "tesk/nix/merge.hpp"
#include "tesk/nix/scanned_string.hpp"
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

/// What the direct reader builds with. `Value` is a finished value and `Key`
/// an attribute name, both owning what they hold, so that dropping one (as
/// giving up does) leaves nothing behind; `Set` is a set being filled.
/// `bind` stores a value at a path of names as `store` does (dotted paths
/// nest, two sets under one name merge, anything else replaces) and throws
/// `MergeError` for a path through a scalar; `list` takes the values from
/// `first` on out of `elements`. Any other exception a builder throws (out
/// of memory, say) leaves the reader as giving up does and passes on.
template <typename B>
concept DirectBuilder = requires(B builder, typename B::Set set, std::vector<typename B::Key> path,
                                 std::vector<typename B::Value> elements, const ScannedString& text) {
  { builder.null() } -> std::same_as<typename B::Value>;
  { builder.boolean(true) } -> std::same_as<typename B::Value>;
  { builder.integer(int64_t{}) } -> std::same_as<typename B::Value>;
  { builder.floating(double{}) } -> std::same_as<typename B::Value>;
  { builder.string(text) } -> std::same_as<typename B::Value>;
  { builder.key(text) } -> std::same_as<typename B::Key>;
  { builder.set() } -> std::same_as<typename B::Set>;
  builder.bind(set, path, builder.null());
  { builder.finish(std::move(set)) } -> std::same_as<typename B::Value>;
  { builder.list(elements, size_t{}) } -> std::same_as<typename B::Value>;
};

/// Reads attribute sets (plain and quoted names, dotted paths), lists,
/// strings and indented strings without interpolation, integers, floats,
/// `true`, `false`, `null`, a minus sign on a number literal where Nix allows
/// one, parentheses, comments and whitespace, nesting as the tree-sitter
/// reader does (`check_depth`). Owns its builder. One document at a time.
template <DirectBuilder Builder>
class DirectReader {
 public:
  using Value = typename Builder::Value;

  /// The default of `read`'s `passed`: nothing to do.
  struct IgnorePassed {
    void operator()(const char*) const {}
  };
  static constexpr ptrdiff_t PASSED_STEP = ptrdiff_t{1} << 20;

  template <typename... BuilderArgs>
  explicit DirectReader(BuilderArgs&&... builder_args)
      : builder_(std::forward<BuilderArgs>(builder_args)...), paths_(MAX_DEPTH + 1) {}

  DirectReader(const DirectReader&) = delete;
  DirectReader& operator=(const DirectReader&) = delete;

  /// The value of `source`, or nothing where the direct reading gives up:
  /// anything it does not recognise, anything malformed, and anything the
  /// tree-sitter reader would refuse (an integer out of range, a float Nix
  /// refuses, nesting too deep, a dotted path through a scalar, a string
  /// that is not UTF-8). What the builder made before giving up is dropped.
  ///
  /// As the reading goes on, `passed(at)` is called now and then, at least
  /// `PASSED_STEP` bytes apart: the reader looks no more at the bytes before
  /// `at`, whether it reads on or gives up.
  template <typename Passed = IgnorePassed>
  std::optional<Value> read(std::string_view source, Passed passed = {}) {
    at_ = source.data();
    end_ = at_ + source.size();
    reported_ = at_;
    passed_ = [&passed](const char* at) { passed(at); };
    try {
      skip_gaps();
      Value value = read_value(0, true);
      skip_gaps();
      if (at_ == end_) {
        passed_ = nullptr;
        return value;
      }
    } catch (const GiveUp&) {
    } catch (const NestingTooDeep&) {
    } catch (const MergeError&) {
    } catch (const std::overflow_error&) {    // an integer outside 64 bits
    } catch (const std::invalid_argument&) {  // a float the literal functions refuse
    } catch (const std::out_of_range&) {      // a float that overflows or underflows
    } catch (...) {
      forget_partial_work();
      throw;
    }
    forget_partial_work();
    return std::nullopt;
  }

  Builder& builder() { return builder_; }

 private:
  struct GiveUp {};
  [[noreturn]] static void give_up() { throw GiveUp{}; }

  /// The values and names of an abandoned document go now: they may point
  /// into an arena about to be reset, or hold objects nothing else holds.
  void forget_partial_work() noexcept {
    passed_ = nullptr;
    elements_.clear();
    for (std::vector<Key>& path : paths_) path.clear();
  }

  using Key = typename Builder::Key;
  using Set = typename Builder::Set;

  /// Calls `read`'s `passed` when the reading has gone `PASSED_STEP` on.
  void report_progress() {
    if (at_ - reported_ < PASSED_STEP) return;
    reported_ = at_;
    passed_(at_);
  }

  bool at_end() const { return at_ == end_; }
  /// The next byte; NUL at the end, which matches nothing the reader takes.
  char peek() const { return at_ == end_ ? '\0' : *at_; }
  /// The byte `ahead` bytes on; NUL past the end.
  char peek(ptrdiff_t ahead) const { return end_ - at_ > ahead ? at_[ahead] : '\0'; }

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
      case '/': return peek(1) == '*';
      default: return false;
    }
  }

  /// Text the grammar takes whole (a comment): no NUL, and valid UTF-8,
  /// which the tree-sitter runtime would otherwise decode its own way.
  static void check_text(std::string_view text) {
    const char* end = text.data() + text.size();
    const char* stop = byte_scan::find_first<true, '\0'>(text.data(), end);
    if (stop == end) return;
    if (*stop == '\0' || !utf8::is_valid(text) || text.find('\0') != std::string_view::npos) give_up();
  }

  /// Skips whitespace (space, tab, LF, CR) and comments. Most gaps are none
  /// or one space, which cost a test or two here; runs of spaces, as
  /// indentation has them, go eight at a time.
  void skip_gaps() {
    if (at_end() || ends_gaps(*at_)) return;
    if (*at_ == ' ' && (end_ - at_ == 1 || ends_gaps(at_[1]))) {
      ++at_;
      return;
    }
    skip_long_gaps();
  }

  /// Whether a gap ends before `c` for certain: a byte above space that
  /// starts no comment.
  static bool ends_gaps(char c) { return c > ' ' && c != '#' && c != '/'; }

  void skip_long_gaps() {
    while (!at_end()) {
      const char c = *at_;
      if (ends_gaps(c)) return;
      if (c == ' ') {
        at_ = byte_scan::skip_run<' '>(at_, end_);
      } else if (c == '\t' || c == '\n' || c == '\r') {
        ++at_;
      } else if (c == '#') {
        const std::string_view rest(at_, static_cast<size_t>(end_ - at_));
        const size_t line_end = std::min(rest.find_first_of("\r\n"), rest.size());
        check_text(rest.substr(0, line_end));
        at_ += line_end;
      } else if (c == '/' && peek(1) == '*') {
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
  Value read_value(size_t depth, bool negation_allowed) {
    switch (peek()) {
      case '{': return read_attrset(depth);
      case '[': return read_list(depth);
      case '"': return builder_.string(scan_string());
      case '\'':
        if (peek(1) != '\'') give_up();
        return builder_.string(scan_indented_string());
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
  Value read_parenthesized(size_t depth) {
    size_t levels = 0;
    while (peek() == '(') {
      ++at_;
      ++levels;
      skip_gaps();
    }
    Value inner = read_value(depth, true);
    for (; levels > 0; --levels) {
      skip_gaps();
      expect(')');
    }
    return inner;
  }

  /// `true`, `false` or `null`; any other name needs evaluation.
  Value read_keyword_value() {
    const std::string_view word = read_identifier();
    if (!at_token_end()) give_up();
    if (word == nix::True) return builder_.boolean(true);
    if (word == nix::False) return builder_.boolean(false);
    if (word != nix::Null) give_up();
    return builder_.null();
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
  Value read_number(bool negative) {
    const char* start = at_;
    while (!at_end() && literals::is_digit(*at_)) ++at_;
    const size_t int_digits = static_cast<size_t>(at_ - start);
    bool is_float = false;
    if (peek() == '.') {
      const bool has_fraction_digit = literals::is_digit(peek(1));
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
    if (is_float) return builder_.floating(literals::parse_float(text, negative));
    return builder_.integer(literals::parse_integer(text, negative));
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

  /// What a scan learns of a string's characters besides its bytes.
  struct Characters {
    size_t continuation_bytes = 0;
    char32_t widest = 0x7F;
  };

  /// Steps over the UTF-8 sequence at `at_`, a byte at or above 0x80,
  /// giving up where it is malformed.
  void step_over_sequence(Characters& seen) {
    const size_t length = utf8::sequence_length(std::string_view(at_, static_cast<size_t>(end_ - at_)));
    if (length == 0) give_up();
    const char32_t widest = length == 2   ? (static_cast<unsigned char>(*at_) <= 0xC3 ? 0xFF : 0xFFFF)
                            : length == 3 ? 0xFFFF
                                          : 0x10FFFF;
    if (widest > seen.widest) seen.widest = widest;
    seen.continuation_bytes += length - 1;
    at_ += length;
  }

  /// A double-quoted string without interpolation, as the tree-sitter reader
  /// reads it. The scan follows the grammar's string token: a backslash takes
  /// the next byte, and a dollar takes the next byte unless that ends the
  /// string or starts an escape, so `$${` is no interpolation. It jumps to
  /// the bytes that matter and counts what unescaping removes: a backslash,
  /// and the CR of a CR LF.
  ScannedString scan_string() {
    ++at_;
    const char* body = at_;
    Characters seen;
    size_t removed = 0;
    bool escaped = false;
    for (;;) {
      at_ = byte_scan::find_first<true, '"', '\\', '$', '\r', '\0'>(at_, end_);
      if (at_end()) give_up();
      const char c = *at_;
      if (c == '"') break;
      if (static_cast<unsigned char>(c) >= 0x80) {
        step_over_sequence(seen);
      } else if (c == '\\') {
        const char next = peek(1);
        if (next == '\0') give_up();
        escaped = true;
        ++removed;
        // A character after the backslash stands for itself, and is scanned as one.
        at_ += static_cast<unsigned char>(next) >= 0x80 ? 1 : 2;
      } else if (c == '$') {
        if (peek(1) == '{') give_up();
        at_ += peek(1) == '$' ? 2 : 1;
      } else if (c == '\r') {
        escaped = true;
        const bool crlf = peek(1) == '\n';
        removed += crlf ? 1 : 0;
        at_ += crlf ? 2 : 1;
      } else {
        give_up();  // NUL
      }
    }
    const std::string_view text(body, static_cast<size_t>(at_ - body));
    ++at_;
    const size_t bytes = text.size() - removed;
    return {text, escaped, bytes, bytes - seen.continuation_bytes, seen.widest};
  }

  /// An indented string without interpolation, dedented as the tree-sitter
  /// reader does, into scratch space. The scan follows the grammar's scanner:
  /// `'''`, `''$` and `''\x` are escapes, any other `''` closes, and `$$` is
  /// two dollars. Escaping and dedenting remove ASCII bytes alone, so every
  /// character the scan counts beyond ASCII stays.
  ScannedString scan_indented_string() {
    at_ += 2;
    const char* body = at_;
    Characters seen;
    for (;;) {
      at_ = byte_scan::find_first<true, '\'', '$', '\0'>(at_, end_);
      if (at_end() || *at_ == '\0') give_up();
      const char c = *at_;
      if (static_cast<unsigned char>(c) >= 0x80) {
        step_over_sequence(seen);
      } else if (c == '\'') {
        if (peek(1) != '\'') {
          ++at_;
          continue;
        }
        const char after = peek(2);
        if (after == '\'' || after == '$') {
          at_ += 3;
        } else if (after == '\\') {
          const char escaped = peek(3);
          if (escaped == '\0') give_up();
          at_ += static_cast<unsigned char>(escaped) >= 0x80 ? 3 : 4;
        } else {
          break;
        }
      } else {  // '$'
        if (peek(1) == '{') give_up();
        at_ += peek(1) == '$' ? 2 : 1;
      }
    }
    const std::string_view text(body, static_cast<size_t>(at_ - body));
    at_ += 2;
    pieces_.clear();
    literals::lex_indented_text(text, pieces_);
    scratch_.clear();
    literals::append_dedented(scratch_, std::move(pieces_));
    return {scratch_, false, scratch_.size(), scratch_.size() - seen.continuation_bytes, seen.widest};
  }

  /// One attribute name: a name that is no keyword (`or` is one the grammar
  /// takes as a name), or a quoted name.
  Key read_name() {
    if (peek() == '"') return builder_.key(scan_string());
    const std::string_view name = read_identifier();
    if (literals::is_reserved(name)) give_up();
    return builder_.key(ScannedString::ascii(name));
  }

  Value read_attrset(size_t depth) {
    check_depth(depth);
    ++at_;
    Set set = builder_.set();
    skip_gaps();
    while (peek() != '}') {
      read_binding(set, depth + 1);
      skip_gaps();
      report_progress();
    }
    ++at_;
    return builder_.finish(std::move(set));
  }

  /// `a.b."c" = value;` into `target`. Each name after the first nests the
  /// value one set deeper, as in the tree-sitter reader.
  void read_binding(Set& target, size_t depth) {
    std::vector<Key>& path = paths_[depth];  // one per depth: the value's own bindings lie deeper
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
    Value value = read_value(value_depth, true);
    skip_gaps();
    expect(';');
    builder_.bind(target, path, std::move(value));
    path.clear();
  }

  /// The elements gather on one stack shared by all lists, so each list is
  /// made once at its final size.
  Value read_list(size_t depth) {
    check_depth(depth);
    ++at_;
    const size_t first = elements_.size();
    skip_gaps();
    while (peek() != ']') {
      elements_.push_back(read_value(depth + 1, false));
      skip_gaps();
      report_progress();
    }
    ++at_;
    return builder_.list(elements_, first);
  }

  Builder builder_;
  std::vector<std::vector<Key>> paths_;
  std::vector<Value> elements_;
  std::vector<literals::IndentedPiece> pieces_;
  std::string scratch_;
  const char* at_ = nullptr;
  const char* end_ = nullptr;
  const char* reported_ = nullptr;
  std::function<void(const char*)> passed_;
};

}  // namespace Tesk::Nix
