/// \file
/// What the fuzz targets share: the process-wide reader, an editing input cut
/// into document and script, deep equality of values, and a failure that
/// stops the fuzzer with the inputs shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "tesk/nix/reader.hpp"
#include "tesk/nix/value.hpp"

namespace fuzz {

/// One reader for the whole run, as the module keeps one.
inline Tesk::Nix::Reader& reader() {
  static Tesk::Nix::Reader instance(4096);
  return instance;
}

/// An editing target's input: a document, then after a NUL the bytes that
/// script the calls on it (the whole input scripts them when there is no NUL).
struct DocumentAndScript {
  std::string_view source;
  std::string_view script;
};

inline DocumentAndScript split_at_nul(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  return {input.substr(0, nul), nul == std::string_view::npos ? input : input.substr(nul + 1)};
}

/// Prints `what` and the texts involved, then aborts, which libFuzzer reports
/// as a crash and saves the input of.
[[noreturn]] inline void fail(const char* what, std::string_view first, std::string_view second = {}) {
  std::fprintf(stderr, "fuzz property broken: %s\n--- first\n%.*s\n--- second\n%.*s\n", what,
               static_cast<int>(first.size()), first.data(), static_cast<int>(second.size()), second.data());
  std::abort();
}

/// Deep equality; floats compare by their bits, so -0.0 differs from 0.0.
/// When `ordered` is false, attribute sets compare as sets of members.
inline bool same_value(const Tesk::Nix::NixValue& a, const Tesk::Nix::NixValue& b, bool ordered) {
  if (a.kind() != b.kind()) return false;
  if (a.is_null()) return true;
  if (a.is_bool()) return a.as_bool() == b.as_bool();
  if (a.is_int()) return a.as_int() == b.as_int();
  if (a.is_float()) return std::memcmp(&a.as_float(), &b.as_float(), sizeof(double)) == 0;
  if (a.is_string()) return a.as_string() == b.as_string();
  if (a.is_array()) {
    const auto& x = a.as_array();
    const auto& y = b.as_array();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i) {
      if (!same_value(x[i], y[i], ordered)) return false;
    }
    return true;
  }
  const auto& x = a.as_attrset();
  const auto& y = b.as_attrset();
  if (x.size() != y.size()) return false;
  if (ordered) {
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
      if (i->first != j->first || !same_value(i->second, j->second, ordered)) return false;
    }
    return true;
  }
  for (const auto& [key, member] : x) {
    const auto match =
        std::find_if(y.begin(), y.end(), [&key](const auto& entry) { return entry.first == key; });
    if (match == y.end() || !same_value(member, match->second, ordered)) return false;
  }
  return true;
}

}  // namespace fuzz
