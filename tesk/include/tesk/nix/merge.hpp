/// \file
/// How bindings build attribute sets: a dotted path creates nested sets, and
/// a name bound twice to two sets merges them at every level, as Nix does;
/// any other repeat replaces the earlier value.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tesk/nix/value.hpp"

namespace Tesk::Nix {

/// Thrown where a dotted path runs through a member that is neither null nor
/// a set; `key` is the name of that member.
struct MergeError : std::runtime_error {
  explicit MergeError(std::string key_)
      : std::runtime_error("nix reader: cannot merge scalar into attrset at key '" + key_ + "'"),
        key(std::move(key_)) {}
  std::string key;
};

/// Moves the members of `incoming` into `existing`: a member that is a set
/// where `existing` has a set under the same name merges into it, level by
/// level; any other member replaces the one of the same name, keeping its
/// position, or is appended. Iterative, so the depth of the sets costs no
/// stack.
inline void merge_sets(nix::attrset& existing, nix::attrset& incoming) {
  std::vector<std::pair<nix::attrset*, nix::attrset*>> pending{{&existing, &incoming}};
  while (!pending.empty()) {
    const auto [into, from] = pending.back();
    pending.pop_back();
    for (auto& [key, member] : *from) {
      NixValue& slot = (*into)[key];
      if (slot.is_attrset() && member.is_attrset()) {
        pending.emplace_back(&slot.as_attrset(), &member.as_attrset());
      } else {
        slot = std::move(member);
      }
    }
  }
}

/// The set reached from `root` through the first `count` keys of `path`;
/// missing or null members become empty sets in `arena`. Throws `MergeError`
/// at a member that holds any other value.
inline nix::attrset& ensure_path(nix::attrset& root, const NixStrings& path, size_t count, Arena& arena) {
  nix::attrset* current = &root;
  for (size_t i = 0; i < count; ++i) {
    NixValue& member = (*current)[path[i]];
    if (member.is_null()) member = NixValue(nix::attrset(arena));
    if (!member.is_attrset()) throw MergeError(std::string(path[i].data(), path[i].size()));
    current = &member.as_attrset();
  }
  return *current;
}

/// Binds `value` at `path` (not empty) under `target`, creating the sets on
/// the way in `arena`.
inline void store(nix::attrset& target, const NixStrings& path, NixValue value, Arena& arena) {
  nix::attrset& parent = path.size() == 1 ? target : ensure_path(target, path, path.size() - 1, arena);
  NixValue& slot = parent[path.back()];
  if (slot.is_attrset() && value.is_attrset()) {
    merge_sets(slot.as_attrset(), value.as_attrset());
  } else {
    slot = std::move(value);
  }
}

}  // namespace Tesk::Nix
