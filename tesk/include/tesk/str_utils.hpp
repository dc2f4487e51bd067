/// \file
/// String constants and the quoted, escaped Nix form of a byte string.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace str {

inline constexpr char BACKSLASH = '\\';
inline constexpr char DOUBLE_QUOTE = '"';
inline constexpr char NEWLINE = '\n';
inline constexpr char CARRIAGE_RETURN = '\r';
inline constexpr char TAB_CHAR = '\t';
inline constexpr char DOLLAR_SIGN = '$';

inline constexpr const char* ESCAPED_BS = "\\\\";
inline constexpr const char* ESCAPED_DQ = "\\\"";
inline constexpr const char* ESCAPED_NL = "\\n";
inline constexpr const char* ESCAPED_CR = "\\r";
inline constexpr const char* ESCAPED_TAB = "\\t";
inline constexpr const char* ESCAPED_DOLLAR = "\\$";

/// The escape text of a byte that needs one, or null.
constexpr const char* escape_of(char c) {
  switch (c) {
    case BACKSLASH: return ESCAPED_BS;
    case DOUBLE_QUOTE: return ESCAPED_DQ;
    case NEWLINE: return ESCAPED_NL;
    case CARRIAGE_RETURN: return ESCAPED_CR;
    case TAB_CHAR: return ESCAPED_TAB;
    case DOLLAR_SIGN: return ESCAPED_DOLLAR;
    default: return nullptr;
  }
}

/// Bytes that `append_escaped` cannot copy as they are: those `escape_of`
/// escapes, and NUL, which has no escape.
inline constexpr auto NEEDS_ESCAPE = [] {
  std::array<bool, 256> table{};
  for (size_t byte = 0; byte < table.size(); ++byte) {
    const char c = static_cast<char>(byte);
    table[byte] = c == '\0' || escape_of(c) != nullptr;
  }
  return table;
}();

/// Appends `s` to `out` in double quotes, with backslash, double quote, line
/// feed, carriage return, tab and every dollar sign escaped; other bytes pass
/// unchanged. Throws std::invalid_argument for a NUL byte: Nix has neither a
/// NUL character in strings nor an escape for one.
inline void append_escaped(std::string& out, std::string_view s) {
  out.push_back(DOUBLE_QUOTE);
  size_t plain_from = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    if (!NEEDS_ESCAPE[static_cast<unsigned char>(s[i])]) continue;
    const char* escaped = escape_of(s[i]);
    if (escaped == nullptr) {
      throw std::invalid_argument("nix writer: a string or key holds a NUL byte, which Nix cannot represent");
    }
    out.append(s.data() + plain_from, i - plain_from);
    out.append(escaped, 2);
    plain_from = i + 1;
  }
  out.append(s.data() + plain_from, s.size() - plain_from);
  out.push_back(DOUBLE_QUOTE);
}

/// The quoted, escaped Nix form of `s`; see `append_escaped`.
inline std::string escape_string(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_escaped(out, s);
  return out;
}

}  // namespace str
