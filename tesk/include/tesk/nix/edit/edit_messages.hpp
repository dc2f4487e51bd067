/// \file
/// How the editor words the refusals that concern what a path found.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tesk/nix/edit/errors.hpp"
#include "tesk/nix/edit/finder.hpp"
#include "tesk/nix/edit/path.hpp"
#include "tesk/nix/not_data_error.hpp"
#include "tesk/nix/position.hpp"

namespace Tesk::Nix::Edit {

/// The refusal of a path that several bindings of `source` define, at the
/// first of them, naming the others' places.
inline EditError several_bindings(std::string_view source, const Path& path, const Found& found) {
  std::vector<size_t> starts;
  for (const Found::Site& site : found.sites) starts.push_back(site.item.getByteRange().start);
  for (const Found::Member& member : found.members) starts.push_back(member.binding.getByteRange().start);
  std::sort(starts.begin(), starts.end());
  if (found.sites.empty() && found.members.size() == 1)
    return EditError(path, "defined only by a binding of a member; edit the member instead", source,
                     starts.front());
  std::string places;
  for (size_t i = 1; i < starts.size(); ++i) {
    const auto [line, column] = line_and_column(source, starts[i]);
    places += (i == 1 ? "" : ", ") + std::to_string(line) + ":" + std::to_string(column);
  }
  return EditError(path, "defined by several bindings (also at " + places + "); edit their members instead",
                   source, starts.front());
}

/// The refusal of a path that goes into a value of the wrong kind.
inline EditError mismatch_error(std::string_view source, const Path& path, const Found::Obstacle& mismatch) {
  return EditError(path, "the path goes into " + mismatch.what + ", which has no member there", source,
                   mismatch.node.getByteRange().start);
}

/// The refusal to replace a value that is not data, as reading it strictly says.
inline EditError not_data_refusal(const Path& path, const NotDataError& error, std::string_view source) {
  return EditError(path,
                   "the value is not data (" +
                       error.description.substr(std::string_view("nix reader: ").size()) +
                       "), so replacing it may cut a link its author made; force replaces it",
                   source, error.pos);
}

}  // namespace Tesk::Nix::Edit
