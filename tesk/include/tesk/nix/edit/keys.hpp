/// \file
/// The names an attribute set of a document defines, found as a path is
/// followed (finder.hpp): each once, in the order they first appear.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/edit/edit_messages.hpp"
#include "tesk/nix/edit/errors.hpp"
#include "tesk/nix/edit/finder.hpp"
#include "tesk/nix/edit/path.hpp"

namespace Tesk::Nix::Edit {

/// The names the attribute set at `path` below `root`, the value of a
/// document of `source`, defines: its bindings (the first name of a dotted
/// one), the names its `inherit`s take, those of every binding it is spread
/// over, and for `l // r` those of `l`, then the new ones of `r`. Throws
/// `PathNotFound` for a path that names nothing, `EditError` for a value
/// that is no set (a list, a scalar) and where the names cannot be known: a
/// name that needs evaluation, a value that cannot be followed.
inline std::vector<std::string> keys_at(Finder& finder, ts::Node root, const Path& path,
                                        std::string_view source) {
  const Found found = finder.list_names(root, path);
  for (const std::optional<Found::Obstacle>& obstacle : {found.obstacle, found.mismatch}) {
    if (obstacle && obstacle->is_target)
      throw EditError(path, "keys need an attribute set, and the value is " + obstacle->what, source,
                      obstacle->node.getByteRange().start);
  }
  if (found.obstacle)
    throw EditError(path, found.obstacle->what, source, found.obstacle->node.getByteRange().start);
  if (found.mismatch) throw mismatch_error(source, path, *found.mismatch);
  if (!found.listed) throw PathNotFound(path, found.index_missing);
  std::vector<std::string> keys;
  std::unordered_set<std::string_view> seen;
  for (const std::string& name : found.names)
    if (seen.insert(name).second) keys.push_back(name);
  return keys;
}

}  // namespace Tesk::Nix::Edit
