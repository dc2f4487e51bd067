/// \file
/// Python objects as the writer's `ValueView`, so that plain data is written
/// straight from the objects, with no value built in between. The view reads
/// only what it can read without running Python code, and gives up on the
/// rest (see `DirectWriteGaveUp`). Used with the interpreter lock held.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "tesk/nix/value.hpp"
#include "tesk/nix/writer.hpp"
#include "tesk/py_tools/py_expression.hpp"

namespace Tesk::PyTools {

/// Thrown by `PyValueView` for an object it does not write itself: a type the
/// writer refuses, an int outside 64 bits, a str without UTF-8 form, a key
/// that is not exactly a str (bytes keys and str subclasses may name one
/// member twice), or a list or tuple whose iteration a subclass overrides.
/// The conversion into a `NixValue` decides those, and says what is wrong.
struct DirectWriteGaveUp : std::runtime_error {
  DirectWriteGaveUp()
      : std::runtime_error("the direct writer gave up on an object it does not write itself") {}
};

/// Whether each key object may stand without quotes, decided once per key
/// object in a call: the same key objects recur across thousands of dicts.
/// A slot per pointer hash, overwritten on collision; `next_call` forgets
/// every slot at once, since a key's address may name another object later.
class BareKeyCache {
 public:
  void next_call() {
    if (++generation_ == 0) {
      slots_.fill(Slot{});
      generation_ = 1;
    }
  }

  /// Whether `key`, whose UTF-8 bytes are `text`, may stand without quotes.
  bool is_bare(PyObject* key, std::string_view text) {
    Slot& slot = slots_[slot_of(key)];
    if (slot.key != key || slot.generation != generation_) {
      slot = Slot{key, generation_, Nix::is_bare_identifier(text)};
    }
    return slot.bare;
  }

 private:
  static constexpr size_t SLOT_BITS = 10;

  struct Slot {
    PyObject* key = nullptr;
    uint32_t generation = 0;
    bool bare = false;
  };

  static size_t slot_of(PyObject* key) {
    // Objects are 16-byte aligned: the low bits carry nothing.
    const uint64_t address = reinterpret_cast<uintptr_t>(key) >> 4;
    return static_cast<size_t>((address * 0x9E3779B97F4A7C15ULL) >> (64 - SLOT_BITS));
  }

  std::array<Slot, size_t{1} << SLOT_BITS> slots_{};
  uint32_t generation_ = 1;
};

/// None, bool, int, float, str, list, tuple and dict, and the subclasses
/// whose values these types' storage holds (an int, float or str subclass, a
/// dict subclass, a list or tuple subclass that keeps the base iteration),
/// and instances of exactly the registered expression class, read as the
/// conversion into a `NixValue` reads them. Nothing it calls runs
/// Python code, so no object changes while it reads. Throws
/// `DirectWriteGaveUp` for anything else.
class PyValueView {
 public:
  using Node = PyObject*;
  using Key = PyObject*;

  explicit PyValueView(BareKeyCache& keys) : keys_(&keys) {}

  /// Whether every str written so far was ASCII.
  bool ascii() const { return ascii_; }

  Nix::NixKind kind(Node o) const {
    using Nix::NixKind;
    PyTypeObject* type = Py_TYPE(o);
    // The exact types first: nearly every object is one.
    if (type == &PyUnicode_Type) return NixKind::string;
    if (type == &PyLong_Type) return NixKind::integer;
    if (type == &PyDict_Type) return NixKind::attrset;
    if (type == &PyList_Type || type == &PyTuple_Type) return NixKind::array;
    if (type == &PyFloat_Type) return NixKind::floating;
    if (type == &PyBool_Type) return NixKind::boolean;
    if (o == Py_None) return NixKind::null;
    if (PyLong_Check(o)) return NixKind::integer;
    if (PyFloat_Check(o)) return NixKind::floating;
    if (PyUnicode_Check(o)) return NixKind::string;
    if ((PyList_Check(o) && type->tp_iter == PyList_Type.tp_iter) ||
        (PyTuple_Check(o) && type->tp_iter == PyTuple_Type.tp_iter)) {
      return NixKind::array;
    }
    if (PyDict_Check(o)) return NixKind::attrset;
    return expression_or_give_up(o);
  }

  static bool boolean(Node o) { return o == Py_True; }

  static int64_t integer(Node o) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow != 0) give_up();
    return v;
  }

  static double floating(Node o) { return PyFloat_AS_DOUBLE(o); }

  std::string_view string(Node o) {
    if (PyUnicode_IS_ASCII(o)) {
      return {static_cast<const char*>(PyUnicode_DATA(o)), static_cast<size_t>(PyUnicode_GET_LENGTH(o))};
    }
    ascii_ = false;
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(o, &size);
    if (data == nullptr) {
      PyErr_Clear();  // a lone surrogate: the conversion reports it
      give_up();
    }
    return {data, static_cast<size_t>(size)};
  }

  Nix::ExpressionText expression(Node o) {
    const std::optional<Nix::ExpressionText> seen = expression_text(o);
    if (!seen) give_up();
    ascii_ = false;  // not looked at; UTF-8 all the same
    return *seen;
  }

  static size_t element_count(Node o) { return static_cast<size_t>(Py_SIZE(o)); }

  static Node element(Node o, size_t index) {
    const auto i = static_cast<Py_ssize_t>(index);
    return PyList_Check(o) ? PyList_GET_ITEM(o, i) : PyTuple_GET_ITEM(o, i);
  }

  static size_t member_count(Node o) { return static_cast<size_t>(PyDict_GET_SIZE(o)); }

  /// The dict's own storage, in insertion order, as the conversion reads it.
  /// Distinct exact str keys have distinct UTF-8 bytes, so no member is
  /// named twice.
  template <typename F>
  static void for_each_member(Node o, F&& f) {
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(o, &pos, &key, &value)) {
      if (!PyUnicode_CheckExact(key)) give_up();
      if (!f(key, value)) return;
    }
  }

  std::string_view key_text(Key key) { return string(key); }

  bool key_is_bare(Key key, std::string_view text) { return keys_->is_bare(key, text); }

 private:
  [[noreturn, gnu::cold, gnu::noinline]] static void give_up() { throw DirectWriteGaveUp(); }

  // Out of line: `kind` stays small enough to inline into the layout's loops.
  [[gnu::cold, gnu::noinline]] static Nix::NixKind expression_or_give_up(Node o) {
    if (!is_exact_expression(o)) give_up();
    return Nix::NixKind::expression;
  }

  BareKeyCache* keys_;
  bool ascii_ = true;
};

}  // namespace Tesk::PyTools
