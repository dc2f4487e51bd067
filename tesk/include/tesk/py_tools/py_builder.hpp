/// \file
/// The direct reader's builder of Python objects, for the module: dicts,
/// lists, strs, ints, floats, bools and None made as the text is read, with
/// no Nix value between. Bindings build dicts as `store` builds sets. Run
/// with the interpreter lock held.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "tesk/nix/merge.hpp"
#include "tesk/nix/scanned_string.hpp"
#include "tesk/py_tools/py_key_cache.hpp"
#include "tesk/py_tools/py_str.hpp"

namespace Tesk::PyTools {

namespace py = pybind11;

/// Every value it returns is a new reference owned by a py::object, so a
/// value dropped when the reader gives up is freed with it. Throws
/// py::error_already_set where Python fails (out of memory).
class PyBuilder {
 public:
  using Value = py::object;
  using Key = py::object;
  using Set = py::object;

  Value null() { return py::none(); }
  Value boolean(bool b) { return py::bool_(b); }
  Value integer(int64_t i) { return checked(PyLong_FromLongLong(i)); }
  Value floating(double d) { return checked(PyFloat_FromDouble(d)); }
  Value string(const Tesk::Nix::ScannedString& text) { return make_str(text); }

  /// ASCII names taken as they stand come from the key cache; the others
  /// are rare and made afresh.
  Key key(const Tesk::Nix::ScannedString& text) {
    if (text.escaped || text.widest > 0x7F) return make_str(text);
    return keys_.get(text.text, [&text] { return make_str(text); });
  }

  Set set() { return checked(PyDict_New()); }
  Value finish(Set set) { return set; }

  /// Binds `value` at `path` in `target` as `store` does: the names before
  /// the last lead through dicts (a missing or None member becomes a new
  /// dict), a dict bound where a dict is merges into it, anything else
  /// replaces the member in its place or is appended. Throws
  /// `Nix::MergeError` for a path through any other value.
  void bind(Set& target, const std::vector<Key>& path, Value value) {
    PyObject* parent = target.ptr();
    for (size_t i = 0; i + 1 < path.size(); ++i) {
      PyObject* member = get_item(parent, path[i].ptr());
      if (member == nullptr || member == Py_None) {
        const py::object fresh = set();
        set_item(parent, path[i].ptr(), fresh.ptr());
        member = fresh.ptr();  // the parent holds it now
      } else if (!PyDict_CheckExact(member)) {
        throw Tesk::Nix::MergeError("");
      }
      parent = member;
    }
    PyObject* key = path.back().ptr();
    if (PyDict_CheckExact(value.ptr())) {
      PyObject* slot = get_item(parent, key);
      if (slot != nullptr && PyDict_CheckExact(slot)) {
        merge(slot, value.ptr());
        return;
      }
    }
    set_item(parent, key, value.ptr());
  }

  /// A list of the values from `first` on, taken out of `elements`.
  Value list(std::vector<Value>& elements, size_t first) {
    const size_t count = elements.size() - first;
    py::object list = checked(PyList_New(static_cast<Py_ssize_t>(count)));
    for (size_t i = 0; i < count; ++i)
      PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), elements[first + i].release().ptr());
    elements.resize(first);
    return list;
  }

 private:
  static py::object checked(PyObject* created) {
    if (created == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(created);
  }

  /// The member of `dict` under `key`, borrowed, or null.
  static PyObject* get_item(PyObject* dict, PyObject* key) {
    PyObject* member = PyDict_GetItemWithError(dict, key);
    if (member == nullptr && PyErr_Occurred()) throw py::error_already_set();
    return member;
  }

  static void set_item(PyObject* dict, PyObject* key, PyObject* value) {
    if (PyDict_SetItem(dict, key, value) != 0) throw py::error_already_set();
  }

  /// Moves the members of `incoming` into `existing` level by level, as
  /// `Nix::merge_sets` does. Every dict here was made by this builder and
  /// sits in one place only, so the borrowed dicts stay alive: `incoming`
  /// holds its members until the caller drops it.
  static void merge(PyObject* existing, PyObject* incoming) {
    std::vector<std::pair<PyObject*, PyObject*>> pending{{existing, incoming}};
    while (!pending.empty()) {
      const auto [into, from] = pending.back();
      pending.pop_back();
      PyObject *key = nullptr, *member = nullptr;
      Py_ssize_t pos = 0;
      while (PyDict_Next(from, &pos, &key, &member)) {
        PyObject* slot = get_item(into, key);
        if (slot != nullptr && PyDict_CheckExact(slot) && PyDict_CheckExact(member)) {
          pending.emplace_back(slot, member);
        } else {
          set_item(into, key, member);
        }
      }
    }
  }

  KeyCache keys_;
};

}  // namespace Tesk::PyTools
