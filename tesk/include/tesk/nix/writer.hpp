/// \file
/// The pretty printer to Nix text: one member per line, with one-line forms
/// for short lists of atoms and for atom-only attribute sets that are list
/// elements, and expressions written as they are, in parentheses where a
/// list needs them. One layout serves every kind of value through a view of it
/// (`ValueView`): `Writer` writes a `NixValue`, the Python module writes
/// Python objects through its own view.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk/nix/literals.hpp"
#include "tesk/nix/value.hpp"
#include "tesk/str_utils.hpp"
#include "tesk/text_buffer.hpp"

namespace Tesk::Nix {

struct WriterConfig {
  size_t indent_spaces = 2;
  /// Members of every attribute set in byte order of their keys, instead of
  /// insertion order.
  bool sort_keys = false;
  bool inline_lists = true;
  bool inline_arrays = true;
  size_t max_inline_list = 8;
};

/// What the layout reads of the values it writes. `Node` is one value and
/// `Key` one attribute name, both cheap to copy and valid while the write
/// lasts. `kind` tells which of the other members apply: the atoms'
/// `boolean`, `integer`, `floating` and `string` (UTF-8 bytes); a list's
/// `element_count` and `element(node, i)`; a set's `member_count` and
/// `for_each_member(node, f)`, which calls `f(key, value)` in the set's own
/// order until `f` returns false; an expression's `expression`, its text with
/// its facts; a key's `key_text` and `key_is_bare(key, text)` (whether it may
/// stand without quotes, which a view may remember per key).
/// Whatever a view throws passes through the writer unchanged.
template <typename View>
concept ValueView = requires(View& view, typename View::Node node, typename View::Key key, size_t index) {
  { view.kind(node) } -> std::same_as<NixKind>;
  { view.boolean(node) } -> std::same_as<bool>;
  { view.integer(node) } -> std::same_as<int64_t>;
  { view.floating(node) } -> std::same_as<double>;
  { view.string(node) } -> std::same_as<std::string_view>;
  { view.element_count(node) } -> std::same_as<size_t>;
  { view.element(node, index) } -> std::same_as<typename View::Node>;
  { view.member_count(node) } -> std::same_as<size_t>;
  view.for_each_member(node, [](typename View::Key, typename View::Node) { return true; });
  { view.expression(node) } -> std::same_as<ExpressionText>;
  { view.key_text(key) } -> std::same_as<std::string_view>;
  { view.key_is_bare(key, std::string_view()) } -> std::same_as<bool>;
};

namespace detail {
/// `literals::is_name_char` of every byte, looked up once per byte of a key.
inline const std::array<bool, 256> NAME_CHARS = [] {
  std::array<bool, 256> table{};
  for (size_t byte = 0; byte < table.size(); ++byte)
    table[byte] = literals::is_name_char(static_cast<char>(byte));
  return table;
}();
}  // namespace detail

/// Whether a key may stand without quotes: a Nix name that is not reserved.
inline bool is_bare_identifier(std::string_view s) {
  if (s.empty() || !literals::is_name_start(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(),
                     [](char c) { return detail::NAME_CHARS[static_cast<unsigned char>(c)]; }) &&
         !literals::is_reserved(s);
}

/// One write of one value through `View` into a buffer. Throws
/// std::invalid_argument for a string or key with a NUL byte, a float that is
/// not finite or is subnormal and the smallest 64-bit integer, none of which
/// Nix can read back from the text written; `NestingTooDeep` beyond
/// `MAX_DEPTH` levels. After a throw the buffer holds part of the text.
template <ValueView View>
class Layout {
 public:
  using Node = typename View::Node;
  using Key = typename View::Key;

  /// Byte ranges of the text written, start and end.
  using Spans = std::vector<std::pair<size_t, size_t>>;

  Layout(const WriterConfig& cfg, View view, TextBuffer& out)
      : cfg_(cfg), view_(std::move(view)), out_(out) {}

  View& view() { return view_; }

  /// Appends `node`, `depth` containers deep, as a list element when
  /// `in_array`. An expression there is written whole, as it is.
  void value(Node node, size_t depth, bool in_array) {
    if (view_.kind(node) == NixKind::expression) {
      append_verbatim(view_.expression(node).text);
      return;
    }
    append_value(node, depth, in_array, false);
    if (!member_trailers_.empty()) [[unlikely]]
      insert_member_trailers();
  }

  void key(Key key) { append_key(key, 0, ""); }

  /// From now on, adds to `spans` where each expression's text (with its
  /// final comments) was written, which must be copied as it is; `spans`
  /// must outlive the writing.
  void record_expressions(Spans& spans) { expressions_ = &spans; }

  /// Whether `node` may stand on one line with others: not a container, nor
  /// an expression that holds a line break or needs one after it.
  bool is_atomic(Node node) {
    static_assert(NixKind::array < NixKind::attrset && NixKind::attrset < NixKind::expression,
                  "the scalars come first");
    const NixKind kind = view_.kind(node);
    if (kind < NixKind::array) return true;
    if (kind != NixKind::expression) return false;
    return is_one_line_expression(node);
  }

  bool should_inline_list(Node list) {
    const size_t count = view_.element_count(list);
    if (!cfg_.inline_lists || count > cfg_.max_inline_list) return false;
    for (size_t i = 0; i < count; ++i) {
      if (!is_atomic(view_.element(list, i))) return false;
    }
    return true;
  }

  bool should_inline_attrset(Node set, bool in_array) {
    if (!in_array || !cfg_.inline_arrays) return false;
    bool atoms_only = true;
    view_.for_each_member(set, [&](Key, Node member) { return atoms_only = is_atomic(member); });
    return atoms_only;
  }

 private:
  void append_indent(size_t depth) { out_.append(depth * cfg_.indent_spaces, ' '); }

  // `spaces`, the key, bare or quoted, and `after`; a bare key in one piece.
  void append_key(Key name, size_t spaces, std::string_view after) {
    const std::string_view text = view_.key_text(name);
    if (!view_.key_is_bare(name, text)) {
      out_.append(spaces, ' ');
      str::append_escaped(out_, text);
      out_.append(after);
      return;
    }
    char* p = out_.room(spaces + text.size() + after.size());
    TextBuffer::fill(p, ' ', spaces);
    p += spaces;
    TextBuffer::copy(p, text.data(), text.size());
    p += text.size();
    TextBuffer::copy(p, after.data(), after.size());
    out_.advance_to(p + after.size());
  }

  // Expressions are rare in data: their code stays out of the loops over plain values.
  [[gnu::noinline, gnu::cold]] bool is_one_line_expression(Node node) {
    const ExpressionText expression = view_.expression(node);
    return expression.trailer().empty() && expression.text.find('\n') == std::string_view::npos;
  }

  // `text` as it is, recorded when expressions are.
  void append_verbatim(std::string_view text) {
    const size_t start = out_.size();
    out_.append(text);
    if (expressions_) expressions_->emplace_back(start, out_.size());
  }

  // Nix reads `[ -1 ]` as a subtraction, so a list element whose text starts
  // with a minus sign goes in parentheses: `in_parentheses_if_negative`, as
  // does an expression that would not be one element.
  void append_value(Node node, size_t depth, bool in_array, bool in_parentheses_if_negative) {
    switch (view_.kind(node)) {
      case NixKind::null: out_.append(std::string_view(nix::Null)); break;
      case NixKind::boolean:
        out_.append(std::string_view(view_.boolean(node) ? nix::True : nix::False));
        break;
      case NixKind::integer: {
        const int64_t v = view_.integer(node);
        const bool parenthesized = in_parentheses_if_negative && v < 0;
        if (parenthesized) out_.push_back('(');
        append_int(out_, v);
        if (parenthesized) out_.push_back(')');
        break;
      }
      case NixKind::floating: {
        const double v = view_.floating(node);
        const bool parenthesized = in_parentheses_if_negative && std::signbit(v);
        if (parenthesized) out_.push_back('(');
        append_float(out_, v);
        if (parenthesized) out_.push_back(')');
        break;
      }
      case NixKind::string: str::append_escaped(out_, view_.string(node)); break;
      case NixKind::array: append_array(node, depth); break;
      case NixKind::attrset: append_attrset(node, depth, in_array); break;
      case NixKind::expression: append_expression(node, in_parentheses_if_negative); break;
    }
  }

  // An expression that is a list element (`in_list`) or a member's value.
  // Its final comments need a line break after them, which the layout puts
  // after a list element (a list holding one is never on one line) and
  // after a member's `;` (nor is a set holding one): in a list they follow
  // the element; for a member, `insert_member_trailers` puts them after the
  // `;` once the value is written, so that the loops over plain values
  // check nothing.
  [[gnu::noinline, gnu::cold]] void append_expression(Node node, bool in_list) {
    const ExpressionText expression = view_.expression(node);
    const bool parenthesized = in_list && !expression.facts.list_element;
    if (parenthesized) out_.push_back('(');
    append_verbatim(expression.body());
    if (parenthesized) out_.push_back(')');
    const std::string_view trailer = expression.trailer();
    if (trailer.empty()) return;
    if (in_list) {
      out_.push_back(' ');
      append_verbatim(trailer);
    } else {
      member_trailers_.emplace_back(out_.size() + 1, trailer);  // after the `;` the member writes next
    }
  }

  // Writes each of `member_trailers_` where it belongs, one space before it,
  // moving what follows (and the recorded expressions) along.
  [[gnu::noinline, gnu::cold]] void insert_member_trailers() {
    const std::string written(out_.view());
    Spans moved;
    auto next_expression = expressions_ ? expressions_->begin() : Spans::iterator();
    size_t from = 0;
    const auto copy_up_to = [&](size_t to) {
      const size_t shift = out_.size() - from;
      for (; expressions_ && next_expression != expressions_->end() && next_expression->first < to;
           ++next_expression)
        moved.emplace_back(next_expression->first + shift, next_expression->second + shift);
      out_.append(std::string_view(written).substr(from, to - from));
      from = to;
    };
    out_.clear();
    for (const auto& [at, trailer] : member_trailers_) {
      copy_up_to(at);
      out_.push_back(' ');
      const size_t start = out_.size();
      out_.append(trailer);
      if (expressions_) moved.emplace_back(start, out_.size());
    }
    copy_up_to(written.size());
    member_trailers_.clear();
    if (expressions_) *expressions_ = std::move(moved);
  }

  void append_array(Node list, size_t depth) {
    check_depth(depth);
    const size_t count = view_.element_count(list);
    if (count == 0) {
      out_.append(std::string_view("[ ]"));
    } else if (should_inline_list(list)) {
      out_.push_back('[');
      for (size_t i = 0; i < count; ++i) {
        out_.push_back(' ');
        append_value(view_.element(list, i), depth + 1, false, true);
      }
      out_.append(std::string_view(" ]"));
    } else {
      out_.append(std::string_view("[\n"));
      for (size_t i = 0; i < count; ++i) {
        append_indent(depth + 1);
        append_value(view_.element(list, i), depth + 1, true, true);
        out_.push_back('\n');
      }
      append_indent(depth);
      out_.push_back(']');
    }
  }

  void append_attrset(Node set, size_t depth, bool in_array) {
    check_depth(depth);
    if (view_.member_count(set) == 0) {
      out_.append(std::string_view("{ }"));
      return;
    }
    const bool one_line = should_inline_attrset(set, in_array);
    out_.append(one_line ? std::string_view("{ ") : std::string_view("{\n"));
    const size_t member_indent = one_line ? 0 : (depth + 1) * cfg_.indent_spaces;
    auto append_member = [&](Key name, Node member) {
      append_key(name, member_indent, " = ");
      append_value(member, depth + 1, false, false);
      out_.append(one_line ? std::string_view("; ") : std::string_view(";\n"));
      return true;
    };
    if (cfg_.sort_keys) {
      struct Member {
        std::string_view text;
        Key key;
        Node value;
      };
      std::vector<Member> members;
      members.reserve(view_.member_count(set));
      view_.for_each_member(set, [&](Key name, Node member) {
        members.push_back(Member{view_.key_text(name), name, member});
        return true;
      });
      std::sort(members.begin(), members.end(),
                [](const Member& a, const Member& b) { return a.text < b.text; });
      for (const Member& member : members) append_member(member.key, member.value);
    } else {
      view_.for_each_member(set, append_member);
    }
    if (!one_line) append_indent(depth);
    out_.push_back('}');
  }

  // Nix has no negative literals: -9223372036854775807 is the negation of a
  // literal, and the negation of 9223372036854775808 is out of range for it.
  static void append_int(TextBuffer& out, int64_t v) {
    if (v == std::numeric_limits<int64_t>::min()) {
      throw std::invalid_argument("nix writer: the integer " + std::to_string(v) + " has no Nix literal");
    }
    constexpr size_t LONGEST = 20;  // a sign and 19 digits
    char* p = out.room(LONGEST);
    out.advance_to(std::to_chars(p, p + LONGEST, v).ptr);
  }

  // The shortest text that reads back as the same double, spelled as Python's
  // repr spells it, always with a "." (Nix reads `1e5` as an application):
  // fixed notation for decimal exponents from -4 to 15, otherwise d.ddde+XX.
  // Independent of the process locale.
  static void append_float(TextBuffer& out, double v) {
    // Nix reads nan and inf as names, and reads a subnormal only from all the
    // hundreds of digits of its exact value, refusing any shorter text as out
    // of range: the shortest text that reads back could carry none of these.
    if (!std::isfinite(v) || std::fpclassify(v) == FP_SUBNORMAL) throw_unwritable_float(v);
    char buf[40];
    const char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    const char* text = buf;
    if (*text == '-') {
      out.push_back('-');
      ++text;
    }
    // `text` is d[.ddd]e(+|-)XX: the significant digits without their ".",
    // and the decimal exponent.
    const char* e = std::find(text, end, 'e');
    char digits[24];
    size_t digit_count = 0;
    digits[digit_count++] = text[0];
    for (const char* p = text + 2; p < e; ++p) digits[digit_count++] = *p;
    const std::string_view all_digits(digits, digit_count);
    int exponent = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);

    if (exponent >= -4 && exponent < 16) {
      if (exponent < 0) {
        out.append(std::string_view("0."));
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out.append(all_digits);
        return;
      }
      const size_t integer_digits = static_cast<size_t>(exponent) + 1;
      if (digit_count <= integer_digits) {
        out.append(all_digits);
        out.append(integer_digits - digit_count, '0');
        out.append(std::string_view(".0"));
      } else {
        out.append(all_digits.substr(0, integer_digits));
        out.push_back('.');
        out.append(all_digits.substr(integer_digits));
      }
      return;
    }
    out.push_back(digits[0]);
    out.push_back('.');
    out.append(digit_count > 1 ? all_digits.substr(1) : std::string_view("0"));
    out.append(std::string_view(exponent < 0 ? "e-" : "e+"));
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out.push_back('0');
    append_int(out, magnitude);
  }

  [[noreturn]] static void throw_unwritable_float(double v) {
    const bool subnormal = std::isfinite(v);
    std::string shown = std::isnan(v) ? "nan" : std::isinf(v) ? (v < 0 ? "-inf" : "inf") : "";
    if (subnormal) {
      char buf[32];
      shown.assign(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    }
    throw std::invalid_argument("nix writer: the " + std::string(subnormal ? "subnormal " : "") + "float " +
                                shown + " has no Nix literal");
  }

  const WriterConfig cfg_;
  View view_;
  TextBuffer& out_;
  Spans* expressions_ = nullptr;
  // Where the final comments of members' expressions go (see `append_expression`).
  std::vector<std::pair<size_t, std::string_view>> member_trailers_;
};

/// The view of a `NixValue` tree; a value left without any alternative by an
/// exception counts as null.
struct NixValueView {
  using Node = const NixValue*;
  using Key = std::string_view;

  static NixKind kind(Node node) { return node->kind(); }
  static bool boolean(Node node) { return node->as_bool(); }
  static int64_t integer(Node node) { return node->as_int(); }
  static double floating(Node node) { return node->as_float(); }
  static std::string_view string(Node node) { return node->as_string(); }
  static size_t element_count(Node node) { return node->as_array().size(); }
  static Node element(Node node, size_t index) { return &node->as_array()[index]; }
  static size_t member_count(Node node) { return node->as_attrset().size(); }
  template <typename F>
  static void for_each_member(Node node, F&& f) {
    for (const auto& [name, member] : node->as_attrset()) {
      if (!f(std::string_view(name), &member)) return;
    }
  }
  static ExpressionText expression(Node node) { return node->as_expression().view(); }
  static std::string_view key_text(Key key) { return key; }
  static bool key_is_bare(Key, std::string_view text) { return is_bare_identifier(text); }
};

/// The writer of `NixValue`s, for C++ callers. Stateless apart from its
/// configuration: every member is const, so one writer may serve any number
/// of values and threads. Each `emit_*` member returns the text of its part.
/// Throws what `Layout` throws.
class Writer {
 public:
  Writer() = default;
  explicit Writer(WriterConfig cfg) : cfg_(cfg) {}

  /// The whole document, with no final newline.
  std::string write(const NixValue& value) const { return emit_value(value, 0, false); }

  /// Appends the whole document to `out`.
  void write_to(TextBuffer& out, const NixValue& value) const { layout(out).value(&value, 0, false); }

  std::string emit_value(const NixValue& val, size_t depth, bool in_array) const {
    TextBuffer out;
    layout(out).value(&val, depth, in_array);
    return std::string(out.view());
  }
  std::string emit_key(const NixStr& key) const {
    TextBuffer out;
    layout(out).key(key);
    return std::string(out.view());
  }
  std::string escape_string(std::string_view s) const { return str::escape_string(s); }
  std::string indent(size_t depth) const { return std::string(depth * cfg_.indent_spaces, ' '); }

  static bool is_bare_identifier(std::string_view s) { return Nix::is_bare_identifier(s); }
  bool is_atomic(const NixValue& val) const {
    TextBuffer unused;
    return layout(unused).is_atomic(&val);
  }

  /// For a list value.
  bool should_inline_list(const NixValue& list) const {
    TextBuffer unused;
    return layout(unused).should_inline_list(&list);
  }
  /// For an attribute set value.
  bool should_inline_attrset(const NixValue& set, bool in_array) const {
    TextBuffer unused;
    return layout(unused).should_inline_attrset(&set, in_array);
  }

 private:
  Layout<NixValueView> layout(TextBuffer& out) const {
    return Layout<NixValueView>(cfg_, NixValueView{}, out);
  }

  WriterConfig cfg_;
};

}  // namespace Tesk::Nix
