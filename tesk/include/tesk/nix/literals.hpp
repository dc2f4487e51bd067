/// \file
/// The meaning of Nix literal text, independent of how it was found: names,
/// integer and float digits, the escapes of double-quoted strings, and the
/// escapes and indentation of indented strings. Pure functions over
/// `string_view`s.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tesk/byte_scan.hpp"
#include "tesk/nix/float_underflow.hpp"

namespace Tesk::Nix::literals {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
/// A name is `[a-zA-Z_][a-zA-Z0-9_'-]*`.
inline bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool is_name_char(char c) { return is_name_start(c) || is_digit(c) || c == '\'' || c == '-'; }

/// Whether `name` is a keyword that cannot name an attribute unquoted. `or`,
/// `true`, `false` and `null` are names like any other there.
inline bool is_reserved(std::string_view name) {
  static constexpr std::string_view RESERVED[] = {"if",  "then", "else", "assert", "with",
                                                  "let", "in",   "rec",  "inherit"};
  return std::find(std::begin(RESERVED), std::end(RESERVED), name) != std::end(RESERVED);
}

/// Decimal digits as a 64-bit integer, negated when `negative`; digits end at
/// the first other byte. Out of range is an error, as in Nix, except that the
/// negation of 2^63 is the smallest integer. Throws std::overflow_error.
inline int64_t parse_integer(std::string_view digits, bool negative) {
  constexpr uint64_t LIMIT = uint64_t{1} << 63;
  uint64_t magnitude = 0;
  bool overflow = false;
  for (char c : digits) {
    if (!is_digit(c)) break;
    const auto digit = static_cast<uint64_t>(c - '0');
    if (magnitude > (LIMIT - digit) / 10) {
      overflow = true;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  if (overflow || (magnitude == LIMIT && !negative)) {
    throw std::overflow_error("nix reader: integer literal out of the 64-bit range: " +
                              std::string(negative ? "-" : "") + std::string(digits));
  }
  if (!negative) return static_cast<int64_t>(magnitude);
  return magnitude == LIMIT ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
}

/// The double of float text such as `1.5`, `.5`, `1.` or `2.5e-3`, negated
/// when `negative` (keeping the sign of zero); the number ends at the first
/// byte that cannot continue it. Read without the process locale, so a comma
/// as decimal separator changes nothing. Throws std::invalid_argument when
/// no byte is a number, and std::out_of_range where Nix refuses the literal:
/// a magnitude that overflows or underflows (see `underflows`; a subnormal
/// written exactly is read). Both messages name the text.
inline double parse_float(std::string_view text, bool negative) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::invalid_argument)
    throw std::invalid_argument("nix reader: not a float literal: '" + std::string(text) + "'");
  const std::string_view number = text.substr(0, static_cast<size_t>(end - text.data()));
  if (ec == std::errc::result_out_of_range || underflows(number, value))
    throw std::out_of_range("nix reader: float literal out of range: " + std::string(negative ? "-" : "") +
                            std::string(number));
  return negative ? -value : value;
}

/// Appends the body of a double-quoted string (no interpolation in `text`) to
/// `out`: a backslash and the byte after it become one byte (n, r and t a line
/// feed, a carriage return and a tab, any other byte itself), and a line end
/// written as CR LF or CR becomes LF. A final lone backslash stays.
template <typename Out>
void append_unescaped(Out& out, std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  for (;;) {
    const char* special = byte_scan::find_first<false, '\\', '\r'>(at, end);
    out.append(std::string_view(at, static_cast<size_t>(special - at)));
    if (special == end) return;
    if (*special == '\\') {
      if (special + 1 == end) {
        out.push_back('\\');
        return;
      }
      const char escaped = special[1];
      out.push_back(escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped);
      at = special + 2;
    } else {
      out.push_back('\n');
      at = special + 1;
      if (at != end && *at == '\n') ++at;
    }
  }
}

/// A piece of an indented string's body: literal text, the text one escape
/// stands for, or an interpolation as written.
struct IndentedPiece {
  enum Kind { LITERAL, ESCAPE, INTERPOLATION };
  std::string_view text;
  Kind kind;
};

/// Splits `text`, a stretch of an indented string without interpolations,
/// into literal runs and escapes: ''$ stands for $, ''' for '', and a
/// backslash after '' turns the next byte n, r or t into a line feed, a
/// carriage return or a tab, and any other byte into itself.
inline void lex_indented_text(std::string_view text, std::vector<IndentedPiece>& pieces) {
  size_t literal_from = 0;
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '\'' || text[i + 1] != '\'') continue;
    std::string_view produced;
    size_t length = 3;
    switch (text[i + 2]) {
      case '$': produced = "$"; break;
      case '\'': produced = "''"; break;
      case '\\':
        if (i + 3 >= text.size()) continue;
        length = 4;
        switch (text[i + 3]) {
          case 'n': produced = "\n"; break;
          case 'r': produced = "\r"; break;
          case 't': produced = "\t"; break;
          default: produced = text.substr(i + 3, 1);
        }
        break;
      default: continue;
    }
    if (i > literal_from)
      pieces.push_back({text.substr(literal_from, i - literal_from), IndentedPiece::LITERAL});
    pieces.push_back({produced, IndentedPiece::ESCAPE});
    i += length - 1;
    literal_from = i + 1;
  }
  if (text.size() > literal_from) pieces.push_back({text.substr(literal_from), IndentedPiece::LITERAL});
}

/// Appends an indented string's value, given its pieces in order, as Nix
/// reads it: a first line of spaces only is dropped, the smallest indentation
/// of the lines with content is removed from every line, and a last line of
/// spaces only is emptied. An escape or interpolation counts as content where
/// it stands; escaped characters are stripped like literal ones, so an
/// escaped line feed starts a line whose indentation is removed.
template <typename Out>
void append_dedented(Out& out, std::vector<IndentedPiece> pieces) {
  if (!pieces.empty() && pieces.front().kind == IndentedPiece::LITERAL) {
    std::string_view& first = pieces.front().text;
    const size_t content = first.find_first_not_of(' ');
    if (content != std::string_view::npos && first[content] == '\n') first.remove_prefix(content + 1);
  }

  size_t min_indent = std::numeric_limits<size_t>::max();
  bool at_line_start = true;
  size_t indent = 0;
  for (const IndentedPiece& piece : pieces) {
    if (piece.kind != IndentedPiece::LITERAL) {
      if (at_line_start) min_indent = std::min(min_indent, indent);
      at_line_start = false;
      continue;
    }
    for (char c : piece.text) {
      if (c == '\n') {
        at_line_start = true;
        indent = 0;
      } else if (at_line_start && c == ' ') {
        ++indent;
      } else if (at_line_start) {
        min_indent = std::min(min_indent, indent);
        at_line_start = false;
      }
    }
  }

  const size_t start = out.size();
  at_line_start = true;
  size_t dropped = 0;
  size_t last_piece_start = start;
  for (const IndentedPiece& piece : pieces) {
    last_piece_start = out.size();
    if (piece.kind == IndentedPiece::INTERPOLATION) {
      out.append(piece.text);
      at_line_start = false;
      continue;
    }
    for (char c : piece.text) {
      if (at_line_start && c == ' ' && dropped < min_indent) {
        ++dropped;
        continue;
      }
      out.push_back(c);
      if (c == '\n') {
        at_line_start = true;
        dropped = 0;
      } else if (c != ' ') {
        at_line_start = false;
      }
    }
  }
  if (!pieces.empty() && pieces.back().kind == IndentedPiece::LITERAL) {
    const size_t last_line = out.rfind('\n');
    if (last_line != Out::npos && last_line >= last_piece_start && last_line >= start &&
        out.find_first_not_of(' ', last_line + 1) == Out::npos) {
      out.resize(last_line + 1);
    }
  }
}

}  // namespace Tesk::Nix::literals
