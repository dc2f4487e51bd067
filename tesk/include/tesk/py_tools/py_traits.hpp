/// \file
/// Traits that name a value type's containers, strings and arena for the
/// Python conversions.
#pragma once

#include "tesk/collections/arena.hpp"
#include "tesk/nix/value.hpp"

namespace Tesk::PyTools {

template <typename Value>
struct ValueTraits;

template <>
struct ValueTraits<Tesk::Nix::NixValue> {
  static constexpr bool has_uint64 = false;
  using array_type = Tesk::Nix::nix::array;
  using map_type = Tesk::Nix::nix::attrset;
  using string_type = ArenaString;
  using arena_type = CollectionsVop::Arena;
  template <typename T>
  using alloc_type = ArenaAlloc<T>;
};

/// Value types whose containers allocate in an arena the caller supplies.
template <typename Value>
concept NeedsArena = requires { typename ValueTraits<Value>::arena_type; };

}  // namespace Tesk::PyTools
