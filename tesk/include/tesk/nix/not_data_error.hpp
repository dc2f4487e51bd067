/// \file
/// The error of strict reading: a construct outside the data subset, which
/// lenient reading would have read as null or skipped.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tesk/nix/located_error.hpp"

namespace Tesk::Nix {

/// Raised by strict reading at the first construct that is not data (a
/// name other than `null`, a function, an interpolation, `rec`, `inherit`,
/// ...). `what` names it; `lineno` and `colno` (1-based, characters) and `pos`
/// (0-based, bytes) say where it starts.
struct NotDataError : LocatedError<std::invalid_argument> {
  /// The construct `what` at byte `pos_` of `source`.
  NotDataError(std::string_view source, size_t pos_, const std::string& what)
      : LocatedError("nix reader: " + what + " is outside the data subset", source, pos_) {}
};

}  // namespace Tesk::Nix
