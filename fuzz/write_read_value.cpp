// Structured values, built from the fuzzer's bytes, through the writer with
// any configuration and back through the reader: the value is unchanged.
// Values stay within what Nix text can carry: no NUL byte, no NaN, infinity
// or subnormal float, not the smallest integer, no nesting beyond the limit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "tesk/nix/writer.hpp"

namespace {

using Tesk::Nix::NixStr;
using Tesk::Nix::NixValue;

constexpr size_t MAX_NESTING = 24;

class ValueBuilder {
 public:
  ValueBuilder(FuzzedDataProvider& input, Tesk::Nix::Arena& arena) : input_(input), arena_(arena) {}

  NixValue build(size_t depth) {
    const int kind = input_.ConsumeIntegralInRange(0, depth < MAX_NESTING ? 6 : 4);
    switch (kind) {
      case 0: return NixValue();
      case 1: return NixValue(input_.ConsumeBool());
      case 2: return NixValue(input_.ConsumeIntegralInRange<int64_t>(INT64_MIN + 1, INT64_MAX));
      case 3: return NixValue(finite_float());
      case 4: return NixValue(text());
      case 5: {
        Tesk::Nix::nix::array list(arena_);
        const size_t count = input_.ConsumeIntegralInRange<size_t>(0, 12);
        for (size_t i = 0; i < count && input_.remaining_bytes() > 0; ++i) list.push_back(build(depth + 1));
        return NixValue(std::move(list));
      }
      default: {
        Tesk::Nix::nix::attrset set(arena_);
        const size_t count = input_.ConsumeIntegralInRange<size_t>(0, 12);
        for (size_t i = 0; i < count && input_.remaining_bytes() > 0; ++i) {
          NixStr key = text();
          set.insert(key, build(depth + 1));
        }
        return NixValue(std::move(set));
      }
    }
  }

 private:
  /// Any bytes but NUL, which no Nix string holds.
  NixStr text() {
    std::string bytes = input_.ConsumeRandomLengthString(64);
    for (char& c : bytes) c = c == '\0' ? '\x01' : c;
    return NixStr(bytes.data(), bytes.size(), arena_);
  }

  double finite_float() {
    const double value = input_.ConsumeFloatingPoint<double>();
    const int kind = std::fpclassify(value);
    return kind == FP_NAN || kind == FP_INFINITE || kind == FP_SUBNORMAL ? 0.5 : value;
  }

  FuzzedDataProvider& input_;
  Tesk::Nix::Arena& arena_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const Tesk::Nix::WriterConfig config{
      .indent_spaces = input.ConsumeIntegralInRange<size_t>(0, 8),
      .sort_keys = input.ConsumeBool(),
      .inline_lists = input.ConsumeBool(),
      .inline_arrays = input.ConsumeBool(),
      .max_inline_list = input.ConsumeIntegralInRange<size_t>(0, 16),
  };
  Tesk::Nix::Arena arena(4096);
  const NixValue value = ValueBuilder(input, arena).build(0);
  std::string text;
  try {
    text = Tesk::Nix::Writer(config).write(value);
  } catch (const std::exception& e) {
    fuzz::fail(e.what(), "(the writer refused a value it can carry)");
  }
  try {
    const NixValue back = fuzz::reader().parse(text);
    if (!fuzz::same_value(value, back, !config.sort_keys)) fuzz::fail("the value changed", text);
  } catch (const std::exception& e) {
    fuzz::fail(e.what(), text);
  }
  return 0;
}
