/// \file
/// The one map instantiation the Nix layer uses, declared before the value
/// type is complete so that values can hold attribute sets.
#pragma once

#include <functional>
#include <utility>

#include "tesk/collections/arena.hpp"
#include "tesk/collections/maps.hpp"
#include "tesk/collections/policies.hpp"

namespace Tesk::Nix {
struct NixValue;
}

namespace CollectionsVop {

/// Attribute sets: arena string keys to Nix values, in insertion order.
using OrderedMap = Map<ArenaString, Tesk::Nix::NixValue, Ordered, ArenaStringHash, std::equal_to<ArenaString>,
                       ArenaAllocator<std::pair<const ArenaString, Tesk::Nix::NixValue>>>;

}  // namespace CollectionsVop
