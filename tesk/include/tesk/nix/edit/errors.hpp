/// \file
/// The errors of editing: an edit refused, and a path that leads nowhere.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tesk/nix/edit/path.hpp"
#include "tesk/nix/position.hpp"

namespace Tesk::Nix::Edit {

/// An edit refused: `what()` names the path, says why and, where something
/// in the text stands in the way, ends with its " at line L, column C"; `lineno` and
/// `colno` (1-based, characters) say where, or are empty.
struct EditError : std::invalid_argument {
  /// Refused for `reason` at byte `pos` of `source`.
  EditError(Path path_, const std::string& reason, std::string_view source, size_t pos)
      : EditError(std::move(path_), reason, line_and_column(source, pos)) {}
  /// Refused for `reason`, which concerns no place in the text.
  EditError(Path path_, const std::string& reason)
      : std::invalid_argument(message(path_, reason)), path(std::move(path_)) {}

  Path path;
  std::optional<size_t> lineno;
  std::optional<size_t> colno;

 private:
  EditError(Path path_, const std::string& reason, std::pair<size_t, size_t> place)
      : std::invalid_argument(message(path_, reason) + position_suffix(place.first, place.second)),
        path(std::move(path_)),
        lineno(place.first),
        colno(place.second) {}

  static std::string message(const Path& path, const std::string& reason) {
    return "nix edit: " + show(path) + ": " + reason;
  }
};

/// A path that names nothing in the document; `index_out_of_range` when the
/// last thing missing is a list element. `what()` shows the path.
struct PathNotFound : std::out_of_range {
  PathNotFound(const Path& path, bool index_out_of_range_)
      : std::out_of_range(show(path)), index_out_of_range(index_out_of_range_) {}
  bool index_out_of_range;
};

}  // namespace Tesk::Nix::Edit
