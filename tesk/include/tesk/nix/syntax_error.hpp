/// \file
/// The reader's error for malformed text, and where in the text it lies.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tesk/cpp_tree_sitter.hpp"

namespace Tesk::Nix {

/// Raised for text the grammar marks as malformed. `lineno` and `colno` are
/// 1-based (`colno` counts characters, UTF-8 sequences as one), `pos` is the
/// 0-based byte offset of the first error in the source.
struct SyntaxError : std::runtime_error {
  /// The message without the position.
  static constexpr const char* MESSAGE =
      "nix reader: syntax error in input (unsupported construct or malformed source)";

  SyntaxError(size_t lineno_, size_t colno_, size_t pos_)
      : std::runtime_error(std::string(MESSAGE) + " at line " + std::to_string(lineno_) + ", column " +
                           std::to_string(colno_)),
        lineno(lineno_),
        colno(colno_),
        pos(pos_) {}

  size_t lineno;
  size_t colno;
  size_t pos;
};

/// 1-based line and character column of byte `pos` in `source`.
inline std::pair<size_t, size_t> line_and_column(std::string_view source, size_t pos) {
  const std::string_view before = source.substr(0, pos);
  size_t lineno = 1;
  for (char c : before) lineno += c == '\n';
  const size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  size_t colno = 1;
  for (char c : before.substr(line_start)) colno += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return {lineno, colno};
}

/// The first error or missing node beneath `root`, which has an error.
inline ts::Node first_error(ts::Node root) {
  ts::Node node = root;
  while (!node.isError() && !node.isMissing()) {
    std::optional<ts::Node> erroneous;
    for (ts::Node child : ts::Children{node}) {
      if (child.hasError()) {
        erroneous = child;
        break;
      }
    }
    if (!erroneous) break;
    node = *erroneous;
  }
  return node;
}

/// The syntax error of `root`'s tree, which has one, parsed from `source`.
inline SyntaxError syntax_error_in(ts::Node root, std::string_view source) {
  const size_t pos = first_error(root).getByteRange().start;
  const auto [lineno, colno] = line_and_column(source, pos);
  return SyntaxError(lineno, colno, pos);
}

}  // namespace Tesk::Nix
