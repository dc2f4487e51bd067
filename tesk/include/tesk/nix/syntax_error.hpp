/// \file
/// The reader's error for malformed text.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tesk/nix/position.hpp"

namespace Tesk::Nix {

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
      : std::runtime_error(description_ + position_suffix(line_column.first, line_column.second)),
        lineno(line_column.first),
        colno(line_column.second),
        pos(pos_),
        description(std::move(description_)) {}
};

}  // namespace Tesk::Nix
