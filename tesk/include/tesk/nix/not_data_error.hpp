/// \file
/// The error of strict reading: a construct outside the data subset, which
/// lenient reading would have read as null or skipped.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tesk/nix/position.hpp"

namespace Tesk::Nix {

/// Raised by strict reading at the first construct that is not data (a
/// name other than `null`, a function, an interpolation, `rec`, `inherit`,
/// ...). `what` names it; `lineno` and `colno` (1-based, characters) and `pos`
/// (0-based, bytes) say where it starts.
struct NotDataError : std::invalid_argument {
  /// The construct `what` at byte `pos_` of `source`.
  NotDataError(std::string_view source, size_t pos_, const std::string& what)
      : NotDataError("nix reader: " + what + " is outside the data subset", line_and_column(source, pos_),
                     pos_) {}

  /// The message without the position.
  std::string description;
  size_t lineno;
  size_t colno;
  size_t pos;

 private:
  NotDataError(std::string description_, std::pair<size_t, size_t> line_column, size_t pos_)
      : std::invalid_argument(description_ + position_suffix(line_column.first, line_column.second)),
        description(std::move(description_)),
        lineno(line_column.first),
        colno(line_column.second),
        pos(pos_) {}
};

}  // namespace Tesk::Nix
