/// \file
/// Data values built from the fuzzer's bytes, within what Nix text can
/// carry: no NUL byte, no NaN, infinity or subnormal float, not the smallest
/// integer, no nesting beyond a limit.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "tesk/nix/value.hpp"

namespace fuzz {

/// How large a built value may grow: levels of nesting, members of one set
/// or list, bytes of one string or name.
struct ValueLimits {
  size_t nesting;
  size_t members;
  size_t text;
};

class ValueBuilder {
 public:
  ValueBuilder(FuzzedDataProvider& input, Tesk::Nix::Arena& arena, ValueLimits limits)
      : input_(input), arena_(arena), limits_(limits) {}

  /// A value of any kind, its strings and sets in the builder's arena.
  Tesk::Nix::NixValue build(size_t depth = 0) {
    using Tesk::Nix::NixValue;
    const int kind = input_.ConsumeIntegralInRange(0, depth < limits_.nesting ? 6 : 4);
    switch (kind) {
      case 0: return NixValue();
      case 1: return NixValue(input_.ConsumeBool());
      case 2: return NixValue(input_.ConsumeIntegralInRange<int64_t>(INT64_MIN + 1, INT64_MAX));
      case 3: return NixValue(finite_float());
      case 4: return NixValue(text());
      case 5: {
        Tesk::Nix::nix::array list(arena_);
        const size_t count = input_.ConsumeIntegralInRange<size_t>(0, limits_.members);
        for (size_t i = 0; i < count && input_.remaining_bytes() > 0; ++i) list.push_back(build(depth + 1));
        return NixValue(std::move(list));
      }
      default: {
        Tesk::Nix::nix::attrset set(arena_);
        const size_t count = input_.ConsumeIntegralInRange<size_t>(0, limits_.members);
        for (size_t i = 0; i < count && input_.remaining_bytes() > 0; ++i) {
          Tesk::Nix::NixStr key = text();
          set.insert(key, build(depth + 1));
        }
        return NixValue(std::move(set));
      }
    }
  }

 private:
  /// Any bytes but NUL, which no Nix string holds.
  Tesk::Nix::NixStr text() {
    std::string bytes = input_.ConsumeRandomLengthString(limits_.text);
    for (char& c : bytes) c = c == '\0' ? '\x01' : c;
    return Tesk::Nix::NixStr(bytes.data(), bytes.size(), arena_);
  }

  double finite_float() {
    const double value = input_.ConsumeFloatingPoint<double>();
    const int kind = std::fpclassify(value);
    return kind == FP_NAN || kind == FP_INFINITE || kind == FP_SUBNORMAL ? 0.5 : value;
  }

  FuzzedDataProvider& input_;
  Tesk::Nix::Arena& arena_;
  ValueLimits limits_;
};

}  // namespace fuzz
