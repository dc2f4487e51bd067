/// \file
/// The reader's error for malformed text, and how errors name a place in it.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/diagnosis.hpp"

namespace Tesk::Nix {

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

/// " at line L, column C" for byte `pos` of `source`: how every error of the
/// reader that concerns a place in the text ends.
inline std::string position_suffix(std::string_view source, size_t pos) {
  const auto [lineno, colno] = line_and_column(source, pos);
  return " at line " + std::to_string(lineno) + ", column " + std::to_string(colno);
}

/// Raised for text the grammar marks as malformed. `lineno` and `colno` are
/// 1-based (`colno` counts characters, UTF-8 sequences as one), `pos` is the
/// 0-based byte offset of the token that cannot continue the text (the
/// length of the text when it ends too early).
struct SyntaxError : std::runtime_error {
  /// How every message begins.
  static constexpr const char* MESSAGE =
      "nix reader: syntax error in input (unsupported construct or malformed source)";

  /// The error at byte `pos_` of `source`, whose token there `diagnosis`
  /// describes ("unexpected '}', expecting ';'").
  SyntaxError(std::string_view source, size_t pos_, std::string_view diagnosis)
      : SyntaxError(std::string(MESSAGE) + ": " + std::string(diagnosis), line_and_column(source, pos_),
                    pos_) {}

  size_t lineno;
  size_t colno;
  size_t pos;
  /// The message without the position.
  std::string description;

 private:
  SyntaxError(std::string description_, std::pair<size_t, size_t> line_column, size_t pos_)
      : std::runtime_error(description_ + " at line " + std::to_string(line_column.first) + ", column " +
                           std::to_string(line_column.second)),
        lineno(line_column.first),
        colno(line_column.second),
        pos(pos_),
        description(std::move(description_)) {}
};

/// The syntax error of `root`'s tree, which has one, parsed from `source`.
inline SyntaxError syntax_error_in(ts::Node root, std::string_view source) {
  const Diagnosis diagnosis = diagnose(root, source);
  return SyntaxError(source, diagnosis.pos, diagnosis.describe());
}

}  // namespace Tesk::Nix
