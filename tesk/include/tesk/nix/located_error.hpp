/// \file
/// The reader's errors about a place in the text, and how each message is
/// composed: what is wrong, then " at line L, column C".
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tesk/nix/position.hpp"

namespace Tesk::Nix {

/// An error of kind `Base` about byte `pos` (0-based) of a text: `lineno`
/// and `colno` (1-based, `colno` in characters) say where, `description`
/// says what; `what()` is the description followed by the place.
template <typename Base>
struct LocatedError : Base {
  /// `description_` about byte `pos_` of `source`.
  LocatedError(std::string description_, std::string_view source, size_t pos_)
      : LocatedError(std::move(description_), line_and_column(source, pos_), pos_) {}

  /// The message without the place.
  std::string description;
  size_t lineno;
  size_t colno;
  size_t pos;

 private:
  LocatedError(std::string description_, std::pair<size_t, size_t> line_column, size_t pos_)
      : Base(description_ + position_suffix(line_column.first, line_column.second)),
        description(std::move(description_)),
        lineno(line_column.first),
        colno(line_column.second),
        pos(pos_) {}
};

/// A number literal Nix refuses: an integer outside 64 bits, a float that
/// overflows or underflows.
struct NumberError : LocatedError<std::overflow_error> {
  using LocatedError::LocatedError;
};

/// A dotted binding whose path runs through a value that is not a set
/// (`a = 1; a.b = 2;`).
struct ScalarInPathError : LocatedError<std::runtime_error> {
  using LocatedError::LocatedError;
};

}  // namespace Tesk::Nix
