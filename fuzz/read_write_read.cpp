// Arbitrary bytes into the reader. Whatever it reads must survive writing:
// write, read, write gives the same text twice. Refusals are fine; a crash,
// a sanitizer report or an exception of another kind is a fault.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "tesk/nix/writer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  const Tesk::Nix::Writer writer;
  std::string first;
  try {
    first = writer.write(fuzz::reader().parse(source));
  } catch (const std::runtime_error&) {
    return 0;  // syntax, merge, integer range, nesting
  } catch (const std::invalid_argument&) {
    return 0;  // a float without digits; a NUL byte the writer cannot spell
  } catch (const std::out_of_range&) {
    return 0;  // a float out of range
  }
  std::string second;
  try {
    second = writer.write(fuzz::reader().parse(first));
  } catch (const std::exception& e) {
    fuzz::fail(e.what(), source, first);
  }
  if (first != second) fuzz::fail("write, read, write changed the text", first, second);
  return 0;
}
