/// \file
/// A small cache of attribute names as Python strs with their hash computed:
/// the same names recur across thousands of sets, so most names cost a
/// lookup here instead of a new str, and every dict that holds one reuses
/// its hash. Run with the interpreter lock held.
#pragma once

#include <pybind11/pybind11.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace Tesk::PyTools {

namespace py = pybind11;

/// Direct-mapped: a name takes the slot its bytes hash to, replacing the one
/// there. Holds a reference to each str it keeps, for as long as it lives.
class KeyCache {
 public:
  /// Names longer than this are made afresh each time.
  static constexpr size_t MAX_NAME_BYTES = 64;
  static constexpr size_t SLOTS = 2048;

  KeyCache() : slots_(std::make_unique<Slot[]>(SLOTS)) {}
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;
  ~KeyCache() {
    for (size_t i = 0; i < SLOTS; ++i) Py_XDECREF(slots_[i].str);
  }

  /// The str of the name whose UTF-8 bytes are `utf8`, from the cache or
  /// from `make` (called with no argument, returning a new py::str).
  template <typename Make>
  py::str get(std::string_view utf8, Make make) {
    if (utf8.size() > MAX_NAME_BYTES) return make();
    const uint64_t hash = hash_of(utf8);
    Slot& slot = slots_[hash % SLOTS];
    if (slot.str != nullptr && slot.hash == hash && slot.size == utf8.size() &&
        std::memcmp(slot.bytes.data(), utf8.data(), utf8.size()) == 0) {
      return py::reinterpret_borrow<py::str>(slot.str);
    }
    py::str made = make();
    if (PyObject_Hash(made.ptr()) == -1) throw py::error_already_set();
    Py_XSETREF(slot.str, Py_NewRef(made.ptr()));
    slot.hash = hash;
    slot.size = static_cast<uint8_t>(utf8.size());
    std::memcpy(slot.bytes.data(), utf8.data(), utf8.size());
    return made;
  }

 private:
  struct Slot {
    PyObject* str = nullptr;
    uint64_t hash = 0;
    uint8_t size = 0;
    std::array<char, MAX_NAME_BYTES> bytes{};
  };

  /// FNV-1a over eight bytes at a time.
  static uint64_t hash_of(std::string_view bytes) {
    constexpr uint64_t PRIME = 0x100000001b3ULL;
    uint64_t hash = 0xcbf29ce484222325ULL ^ bytes.size();
    size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
      uint64_t word = 0;
      std::memcpy(&word, bytes.data() + i, 8);
      hash = (hash ^ word) * PRIME;
    }
    uint64_t tail = 0;
    std::memcpy(&tail, bytes.data() + i, bytes.size() - i);
    hash = (hash ^ tail) * PRIME;
    return hash ^ (hash >> 29);
  }

  std::unique_ptr<Slot[]> slots_;
};

}  // namespace Tesk::PyTools
