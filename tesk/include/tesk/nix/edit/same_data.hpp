/// \file
/// Whether two values are the same data, as a Python caller compares what
/// it wrote with what it reads, and a hash that agrees with it, to align
/// long lists quickly.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "tesk/nix/value.hpp"

namespace Tesk::Nix::Edit {

/// Whether `a` and `b` are the same data: of the same kind (an integer is no
/// float, a boolean no integer), floats bit for bit (so -0.0 is not 0.0),
/// lists element by element, sets with the same names and values in any
/// order; expressions by their text.
inline bool same_data(const NixValue& a, const NixValue& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case NixKind::null: return true;
    case NixKind::boolean: return a.as_bool() == b.as_bool();
    case NixKind::integer: return a.as_int() == b.as_int();
    case NixKind::floating:
      return std::bit_cast<uint64_t>(a.as_float()) == std::bit_cast<uint64_t>(b.as_float());
    case NixKind::string: return a.as_string() == b.as_string();
    case NixKind::expression: return a.as_expression() == b.as_expression();
    case NixKind::array: {
      const nix::array& left = a.as_array();
      const nix::array& right = b.as_array();
      if (left.size() != right.size()) return false;
      for (size_t i = 0; i < left.size(); ++i)
        if (!same_data(left[i], right[i])) return false;
      return true;
    }
    case NixKind::attrset: {
      const nix::attrset& left = a.as_attrset();
      const nix::attrset& right = b.as_attrset();
      if (left.size() != right.size()) return false;
      std::unordered_map<std::string_view, const NixValue*> members;
      members.reserve(right.size());
      for (const auto& [name, value] : right) members.emplace(name, &value);
      for (const auto& [name, value] : left) {
        const auto found = members.find(name);
        if (found == members.end() || !same_data(value, *found->second)) return false;
      }
      return true;
    }
  }
  return false;
}

/// A hash of `value` that is equal for values that are `same_data`.
inline size_t data_hash(const NixValue& value) {
  const auto mix = [](size_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 33);
  };
  const size_t kind = static_cast<size_t>(value.kind()) * 0x9e3779b97f4a7c15ULL;
  switch (value.kind()) {
    case NixKind::null: return mix(kind);
    case NixKind::boolean: return mix(kind + static_cast<size_t>(value.as_bool()));
    case NixKind::integer: return mix(kind + static_cast<size_t>(value.as_int()));
    case NixKind::floating: return mix(kind + std::bit_cast<uint64_t>(value.as_float()));
    case NixKind::string: return mix(kind + std::hash<std::string_view>{}(value.as_string()));
    case NixKind::expression:
      return mix(kind + std::hash<std::string_view>{}(std::string_view(value.as_expression().text)));
    case NixKind::array: {
      size_t h = kind;
      for (const NixValue& element : value.as_array()) h = mix(h * 31 + data_hash(element));
      return h;
    }
    case NixKind::attrset: {
      size_t h = kind;  // a sum, which the order of the members does not change
      for (const auto& [name, member] : value.as_attrset())
        h += mix(std::hash<std::string_view>{}(name) ^ data_hash(member));
      return mix(h);
    }
  }
  return 0;
}

}  // namespace Tesk::Nix::Edit
