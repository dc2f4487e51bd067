/// \file
/// The reader's error for malformed text.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tesk/nix/located_error.hpp"

namespace Tesk::Nix {

/// Raised for text the grammar marks as malformed. `lineno` and `colno` are
/// 1-based (`colno` counts characters, UTF-8 sequences as one), `pos` is the
/// 0-based byte offset of the token that cannot continue the text (the
/// length of the text when it ends too early).
struct SyntaxError : LocatedError<std::runtime_error> {
  /// How every message begins.
  static constexpr const char* MESSAGE =
      "nix reader: syntax error in input (unsupported construct or malformed source)";

  /// The error at byte `pos_` of `source`, whose token there `diagnosis`
  /// describes ("unexpected '}', expecting ';'").
  SyntaxError(std::string_view source, size_t pos_, std::string_view diagnosis)
      : LocatedError(std::string(MESSAGE) + ": " + std::string(diagnosis), source, pos_) {}
};

}  // namespace Tesk::Nix
