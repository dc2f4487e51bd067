/// \file
/// A small cache of attribute names as Python strs with their hash computed:
/// the same names recur across thousands of sets, so most names cost a
/// lookup here instead of a new str, and every dict that holds one reuses
/// its hash. Run with the interpreter lock held.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace Tesk::PyTools {

namespace py = pybind11;

/// Direct-mapped: an ASCII name of up to `MAX_NAME_BYTES` takes the slot its
/// bytes hash to, replacing the one there; a slot is two words, so the whole
/// cache stays in the processor's near caches even while a set of thousands
/// of distinct names misses it at every member. Holds a reference to each
/// str it keeps, for as long as it lives.
class KeyCache {
 public:
  static constexpr size_t MAX_NAME_BYTES = 64;
  static constexpr size_t SLOTS = 2048;

  KeyCache() : slots_(std::make_unique<Slot[]>(SLOTS)) {}
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;
  ~KeyCache() {
    for (size_t i = 0; i < SLOTS; ++i) Py_XDECREF(slots_[i].str);
  }

  /// The str of the ASCII name `ascii`, from the cache or from `make`
  /// (called with no argument, returning a new py::str of `ascii`).
  template <typename Make>
  py::str get(std::string_view ascii, Make make) {
    if (ascii.size() > MAX_NAME_BYTES) return make();
    const uint64_t hash = hash_of(ascii);
    Slot& slot = slots_[hash % SLOTS];
    if (slot.hash == hash && slot.str != nullptr &&
        PyUnicode_GET_LENGTH(slot.str) == static_cast<Py_ssize_t>(ascii.size()) &&
        std::memcmp(PyUnicode_DATA(slot.str), ascii.data(), ascii.size()) == 0) {
      return py::reinterpret_borrow<py::str>(slot.str);
    }
    py::str made = make();
    if (PyObject_Hash(made.ptr()) == -1) throw py::error_already_set();
    Py_XSETREF(slot.str, Py_NewRef(made.ptr()));
    slot.hash = hash;
    return made;
  }

 private:
  struct Slot {
    uint64_t hash = 0;
    PyObject* str = nullptr;  // a compact ASCII str
  };

  /// FNV-1a over eight bytes at a time, the high bits folded down.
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
