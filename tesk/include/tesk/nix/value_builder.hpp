/// \file
/// The direct reader's builder of `NixValue`s, for C++ callers, the tests
/// and the fuzz targets: values in an arena, built as the tree-sitter reader
/// builds them (`store` for bindings).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk/nix/merge.hpp"
#include "tesk/nix/scanned_string.hpp"
#include "tesk/nix/value.hpp"

namespace Tesk::Nix {

/// Builds in `arena`, which must outlive the values; a value read before
/// the direct reader gave up stays in the arena until its next reset.
class NixValueBuilder {
 public:
  using Value = NixValue;
  using Key = NixStr;
  using Set = nix::attrset;

  explicit NixValueBuilder(Arena& arena) : arena_(arena) {}

  Value null() { return NixValue(); }
  Value boolean(bool b) { return NixValue(b); }
  Value integer(int64_t i) { return NixValue(i); }
  Value floating(double d) { return NixValue(d); }
  Value string(const ScannedString& text) { return NixValue(make_string(text)); }
  Key key(const ScannedString& text) { return make_string(text); }
  Set set() { return nix::attrset(arena_); }
  void bind(Set& set, const NixStrings& path, Value value) { store(set, path, std::move(value), arena_); }
  Value finish(Set set) { return NixValue(std::move(set)); }

  /// Each list is allocated once at its final size: the arena never takes
  /// back the buffers a growing vector leaves behind.
  Value list(std::vector<Value>& elements, size_t first) {
    const auto from = elements.begin() + static_cast<std::ptrdiff_t>(first);
    nix::array list(std::make_move_iterator(from), std::make_move_iterator(elements.end()), arena_);
    elements.erase(from, elements.end());
    return NixValue(std::move(list));
  }

 private:
  /// The string, checked against the counts of the scan: a builder of
  /// Python objects makes its str by them, and the fuzz targets see a
  /// miscount here.
  NixStr make_string(const ScannedString& text) {
    NixStr out(arena_);
    out.reserve(text.bytes);
    text.write_to(out);
    const ScannedString measured = ScannedString::measure(std::string_view(out.data(), out.size()));
    if (measured.bytes != text.bytes || measured.chars != text.chars || measured.widest != text.widest)
      throw std::logic_error("direct reader: a string's size or width was miscounted");
    return out;
  }

  Arena& arena_;
};

}  // namespace Tesk::Nix
