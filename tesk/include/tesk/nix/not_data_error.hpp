/// \file
/// The error of strict reading: a construct outside the data subset, which
/// lenient reading would have read as null or skipped.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace Tesk::Nix {

/// Raised by strict reading at the first construct that is not data (a
/// name other than `null`, a function, an interpolation, `rec`, `inherit`,
/// ...). `what` names it; `lineno` and `colno` (1-based, characters) and `pos`
/// (0-based, bytes) say where it starts.
struct NotDataError : std::invalid_argument {
  NotDataError(const std::string& what_, size_t lineno_, size_t colno_, size_t pos_)
      : std::invalid_argument("nix reader: " + what_ + " is outside the data subset at line " +
                              std::to_string(lineno_) + ", column " + std::to_string(colno_)),
        description("nix reader: " + what_ + " is outside the data subset"),
        lineno(lineno_),
        colno(colno_),
        pos(pos_) {}

  /// The message without the position.
  std::string description;
  size_t lineno;
  size_t colno;
  size_t pos;
};

}  // namespace Tesk::Nix
