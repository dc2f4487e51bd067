/// \file
/// How the reader's errors name a place in the text: line and column.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace Tesk::Nix {

/// 1-based line and character column of byte `pos` in `source`. A line ends
/// at `\n`, `\r\n` or a lone `\r`, as Nix counts them.
inline std::pair<size_t, size_t> line_and_column(std::string_view source, size_t pos) {
  const std::string_view before = source.substr(0, pos);
  size_t lineno = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    const bool lone_return = before[i] == '\r' && (i + 1 == source.size() || source[i + 1] != '\n');
    if (before[i] == '\n' || lone_return) {
      ++lineno;
      line_start = i + 1;
    }
  }
  size_t colno = 1;
  for (char c : before.substr(line_start)) colno += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return {lineno, colno};
}

/// " at line L, column C" for byte `pos` of `source`: how every error of the
/// reader that concerns a place in the text ends.
inline std::string position_suffix(size_t lineno, size_t colno) {
  return " at line " + std::to_string(lineno) + ", column " + std::to_string(colno);
}
inline std::string position_suffix(std::string_view source, size_t pos) {
  const auto [lineno, colno] = line_and_column(source, pos);
  return position_suffix(lineno, colno);
}

}  // namespace Tesk::Nix
