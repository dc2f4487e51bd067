/// \file
/// The pretty printer from a Nix value to Nix text: one member per line, with
/// one-line forms for short lists of atoms and for atom-only attribute sets
/// that are list elements.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tesk/nix/literals.hpp"
#include "tesk/nix/value.hpp"
#include "tesk/str_utils.hpp"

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

/// Stateless apart from its configuration: every member is const, so one
/// writer may serve any number of values and threads. Each `emit_*` member
/// returns the text of its part; internally everything is appended to one
/// output buffer. Throws std::invalid_argument for a string or key with a NUL
/// byte, a float that is not finite or is subnormal and the smallest 64-bit
/// integer, none of which Nix can read back from the text written; `NestingTooDeep` beyond
/// `MAX_DEPTH` levels.
class Writer {
 public:
  Writer() = default;
  explicit Writer(WriterConfig cfg) : cfg_(cfg) {}

  /// The whole document, with no final newline.
  std::string write(const NixValue& value) const { return emit_value(value, 0, false); }

  std::string emit_value(const NixValue& val, size_t depth, bool in_array) const {
    std::string out;
    append_value(out, val, depth, in_array);
    return out;
  }
  std::string emit_array(const nix::array& arr, size_t depth) const {
    std::string out;
    append_array(out, arr, depth);
    return out;
  }
  std::string emit_attrset(const nix::attrset& attrs, size_t depth, bool in_array) const {
    std::string out;
    append_attrset(out, attrs, depth, in_array);
    return out;
  }
  std::string emit_key(const NixStr& key) const {
    std::string out;
    append_key(out, key);
    return out;
  }
  std::string escape_string(std::string_view s) const { return str::escape_string(s); }
  std::string indent(size_t depth) const { return std::string(depth * cfg_.indent_spaces, ' '); }

  /// Whether a key may stand without quotes: a Nix name that is not reserved.
  static bool is_bare_identifier(std::string_view s) {
    if (s.empty() || !literals::is_name_start(s[0])) return false;
    return std::all_of(s.begin() + 1, s.end(), literals::is_name_char) && !literals::is_reserved(s);
  }

  static bool is_atomic(const NixValue& val) { return !val.is_array() && !val.is_attrset(); }

  bool should_inline_list(const nix::array& arr) const {
    return cfg_.inline_lists && arr.size() <= cfg_.max_inline_list &&
           std::all_of(arr.begin(), arr.end(), is_atomic);
  }
  bool should_inline_attrset(const nix::attrset& attrs, bool in_array) const {
    return in_array && cfg_.inline_arrays &&
           std::all_of(attrs.begin(), attrs.end(), [](const auto& entry) { return is_atomic(entry.second); });
  }

 private:
  void append_indent(std::string& out, size_t depth) const { out.append(depth * cfg_.indent_spaces, ' '); }

  void append_value(std::string& out, const NixValue& val, size_t depth, bool in_array) const {
    switch (val.kind()) {
      case NixKind::null: out += nix::Null; break;
      case NixKind::boolean: out += val.as_bool() ? nix::True : nix::False; break;
      case NixKind::integer: append_int(out, val.as_int()); break;
      case NixKind::floating: append_float(out, val.as_float()); break;
      case NixKind::string: str::append_escaped(out, val.as_string()); break;
      case NixKind::array: append_array(out, val.as_array(), depth); break;
      case NixKind::attrset: append_attrset(out, val.as_attrset(), depth, in_array); break;
    }
  }

  // Nix reads `[ -1 ]` as a subtraction, so a list element whose text starts
  // with a minus sign goes in parentheses.
  void append_element(std::string& out, const NixValue& val, size_t depth, bool in_array) const {
    const size_t start = out.size();
    append_value(out, val, depth, in_array);
    if (out.size() > start && out[start] == '-') {
      out.insert(start, 1, '(');
      out.push_back(')');
    }
  }

  void append_array(std::string& out, const nix::array& arr, size_t depth) const {
    check_depth(depth);
    if (arr.empty()) {
      out += "[ ]";
    } else if (should_inline_list(arr)) {
      out += "[";
      for (const NixValue& element : arr) {
        out += ' ';
        append_element(out, element, depth + 1, false);
      }
      out += " ]";
    } else {
      out += "[\n";
      for (const NixValue& element : arr) {
        append_indent(out, depth + 1);
        append_element(out, element, depth + 1, true);
        out += '\n';
      }
      append_indent(out, depth);
      out += ']';
    }
  }

  void append_attrset(std::string& out, const nix::attrset& attrs, size_t depth, bool in_array) const {
    check_depth(depth);
    if (attrs.empty()) {
      out += "{ }";
      return;
    }
    const bool one_line = should_inline_attrset(attrs, in_array);
    out += one_line ? "{ " : "{\n";
    auto append_member = [&](const nix::attrset::Entry& member) {
      if (!one_line) append_indent(out, depth + 1);
      append_key(out, member.first);
      out += " = ";
      append_value(out, member.second, depth + 1, false);
      out += one_line ? "; " : ";\n";
    };
    if (cfg_.sort_keys) {
      std::vector<const nix::attrset::Entry*> members;
      members.reserve(attrs.size());
      for (const auto& entry : attrs) members.push_back(&entry);
      std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
        return std::string_view(a->first) < std::string_view(b->first);
      });
      for (const auto* member : members) append_member(*member);
    } else {
      for (const auto& member : attrs) append_member(member);
    }
    if (!one_line) append_indent(out, depth);
    out += '}';
  }

  void append_key(std::string& out, std::string_view key) const {
    if (is_bare_identifier(key)) {
      out += key;
    } else {
      str::append_escaped(out, key);
    }
  }

  static std::string shortest_text(double v) {
    char buf[32];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }

  // Nix has no negative literals: -9223372036854775807 is the negation of a
  // literal, and the negation of 9223372036854775808 is out of range for it.
  static void append_int(std::string& out, int64_t v) {
    if (v == std::numeric_limits<int64_t>::min()) {
      throw std::invalid_argument("nix writer: the integer " + std::to_string(v) + " has no Nix literal");
    }
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
  }

  // The shortest text that reads back as the same double, spelled as Python's
  // repr spells it, always with a "." (Nix reads `1e5` as an application):
  // fixed notation for decimal exponents from -4 to 15, otherwise d.ddde+XX.
  // Independent of the process locale.
  static void append_float(std::string& out, double v) {
    // Nix reads nan and inf as names, and reads a subnormal only from all the
    // hundreds of digits of its exact value, refusing any shorter text as out
    // of range: the shortest text that reads back could carry none of these.
    if (!std::isfinite(v) || std::fpclassify(v) == FP_SUBNORMAL) {
      const bool subnormal = std::isfinite(v);
      const std::string shown = std::isnan(v)   ? "nan"
                                : std::isinf(v) ? (v < 0 ? "-inf" : "inf")
                                                : shortest_text(v);
      throw std::invalid_argument("nix writer: the " + std::string(subnormal ? "subnormal " : "") + "float " +
                                  shown + " has no Nix literal");
    }
    char buf[40];
    const char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    std::string_view text(buf, static_cast<size_t>(end - buf));
    if (text.front() == '-') {
      out += '-';
      text.remove_prefix(1);
    }
    const size_t e = text.find('e');
    std::string digits(text.substr(0, e));
    if (digits.size() > 1) digits.erase(1, 1);  // the "." after the first digit
    int exponent = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);

    if (exponent >= -4 && exponent < 16) {
      if (exponent < 0) {
        out += "0.";
        out.append(static_cast<size_t>(-exponent - 1), '0');
        out += digits;
        return;
      }
      const size_t integer_digits = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= integer_digits) {
        out += digits;
        out.append(integer_digits - digits.size(), '0');
        out += ".0";
      } else {
        out.append(digits, 0, integer_digits);
        out += '.';
        out.append(digits, integer_digits);
      }
      return;
    }
    out += digits[0];
    out += '.';
    out += digits.size() > 1 ? std::string_view(digits).substr(1) : std::string_view("0");
    out += exponent < 0 ? "e-" : "e+";
    const int magnitude = exponent < 0 ? -exponent : exponent;
    if (magnitude < 10) out += '0';
    append_int(out, magnitude);
  }

  WriterConfig cfg_;
};

}  // namespace Tesk::Nix
