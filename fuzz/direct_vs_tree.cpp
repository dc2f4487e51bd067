// The direct read path against the tree-sitter path on the same bytes:
// whatever the direct path reads, the tree-sitter path must read too, to the
// same value (kinds, float bits, key order, merges). Giving up is fine. The
// builder also checks each string against the size and width the scan
// counted, by which the builder of Python objects makes its strs.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string_view>

#include "fuzz_support.hpp"
#include "tesk/nix/direct_reader.hpp"
#include "tesk/nix/value_builder.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  static Tesk::Nix::Arena arena(4096);
  static Tesk::Nix::DirectReader<Tesk::Nix::NixValueBuilder> direct(arena);
  arena.reset();
  const std::optional<Tesk::Nix::NixValue> read = direct.read(source);
  if (!read) return 0;
  Tesk::Nix::Reader& tree = fuzz::reader();
  tree.set_read_path(Tesk::Nix::ReadPath::tree);
  try {
    if (!fuzz::same_value(*read, tree.parse(source), true))
      fuzz::fail("the direct and tree-sitter paths read different values", source);
  } catch (const std::exception& e) {
    fuzz::fail(e.what(), source);
  }
  return 0;
}
