// Structured values, built from the fuzzer's bytes, through the writer with
// any configuration and back through the reader: the value is unchanged.
// Values stay within what Nix text can carry: no NUL byte, no NaN, infinity
// or subnormal float, not the smallest integer, no nesting beyond the limit.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "tesk/nix/writer.hpp"
#include "value_builder.hpp"

namespace {

using Tesk::Nix::NixValue;

constexpr fuzz::ValueLimits LIMITS{.nesting = 24, .members = 12, .text = 64};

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
  const NixValue value = fuzz::ValueBuilder(input, arena, LIMITS).build();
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
