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

/// An edit refused: `description` names the path and says why; where
/// something in the text stands in the way, `lineno` and `colno` (1-based,
/// characters) and `pos` (0-based, bytes) say where, and `what()` ends with
/// its " at line L, column C".
struct EditError : std::invalid_argument {
  /// Refused for `reason` at byte `pos_` of `source`.
  EditError(Path path_, const std::string& reason, std::string_view source, size_t pos_)
      : EditError(std::move(path_), reason, line_and_column(source, pos_), pos_) {}
  /// Refused for `reason`, which concerns no place in the text.
  EditError(Path path_, const std::string& reason)
      : std::invalid_argument(message(path_, reason)), path(std::move(path_)), description(what()) {}

  Path path;
  std::string description;
  std::optional<size_t> lineno;
  std::optional<size_t> colno;
  std::optional<size_t> pos;

 private:
  EditError(Path path_, const std::string& reason, std::pair<size_t, size_t> place, size_t pos_)
      : std::invalid_argument(message(path_, reason) + position_suffix(place.first, place.second)),
        path(std::move(path_)),
        description(message(path, reason)),
        lineno(place.first),
        colno(place.second),
        pos(pos_) {}

  static std::string message(const Path& path, const std::string& reason) {
    return "nix edit: " + show(path) + ": " + reason;
  }
};

/// A path that names nothing in the document; `index_out_of_range` when the
/// last thing missing is a list element. `what()` shows the path and says so.
struct PathNotFound : std::out_of_range {
  PathNotFound(Path path_, bool index_out_of_range_)
      : std::out_of_range("nix edit: " + show(path_) +
                          (index_out_of_range_ ? ": list index out of range" : ": not found")),
        path(std::move(path_)),
        index_out_of_range(index_out_of_range_) {}
  Path path;
  bool index_out_of_range;
};

}  // namespace Tesk::Nix::Edit
