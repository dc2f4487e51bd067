/// \file
/// Policies that choose a map's behaviour at compile time.
#pragma once

namespace CollectionsVop {

/// Mutable, iterated in order of first insertion.
struct Ordered {
  static constexpr bool immutable = false;
  static constexpr bool ordered = true;
};

}  // namespace CollectionsVop
