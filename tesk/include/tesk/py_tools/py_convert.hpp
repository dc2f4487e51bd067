/// \file
/// Conversions between Python objects and values: `from_py` builds a value in
/// an arena the caller supplies, `to_py` builds new Python objects. Both run
/// with the interpreter lock held.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tesk/nix/value.hpp"
#include "tesk/py_tools/py_expression.hpp"
#include "tesk/py_tools/py_traits.hpp"

namespace Tesk::PyTools {

namespace py = pybind11;

namespace detail {

/// One `from_py` pass. It keeps the containers on the path from the root to
/// the current object, so that a structure that contains itself can be told
/// apart from one that is merely too deep once the nesting limit is hit;
/// below the limit the path costs a push and a pop per container.
template <typename Value>
class FromPy {
  using Traits = ValueTraits<Value>;

 public:
  explicit FromPy(typename Traits::arena_type& arena) : arena_(arena) {}

  Value convert(py::handle obj) {
    PyObject* o = obj.ptr();
    if (o == Py_None) return Value();
    PyTypeObject* type = Py_TYPE(o);
    if (type == &PyBool_Type) return Value(o == Py_True);
    if (PyLong_Check(o)) return Value(to_int64(obj));
    if (PyFloat_Check(o)) return Value(PyFloat_AS_DOUBLE(o));
    if (PyUnicode_Check(o)) return Value(make_string(utf8_of(obj)));
    if (PyList_Check(o) || PyTuple_Check(o)) return Value(convert_sequence(obj));
    if (PyDict_Check(o)) return Value(convert_dict(obj));
    if (is_expression(o)) return Value(convert_expression(o));
    throw py::type_error("Unsupported type: " +
                         py::str(reinterpret_cast<PyObject*>(type)).cast<std::string>());
  }

 private:
  int64_t to_int64(py::handle obj) {
    if (PyLong_CheckExact(obj.ptr())) {
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
      if (overflow == 0 && !(v == -1 && PyErr_Occurred())) return v;
      PyErr_Clear();
    }
    ++python_runs_;  // a subclass's __index__ may run
    try {
      return py::cast<int64_t>(obj);
    } catch (const py::cast_error&) {
      throw py::cast_error("nix writer: an integer outside the 64-bit range, which Nix integers have");
    }
  }

  /// The UTF-8 bytes of a str, or a cast error that says where it has none
  /// (a lone surrogate). The view lives as long as the str.
  static std::string_view utf8_of(py::handle text) {
    Py_ssize_t size = 0;
    if (const char* data = PyUnicode_AsUTF8AndSize(text.ptr(), &size)) {
      return {data, static_cast<size_t>(size)};
    }
    const py::error_already_set problem;  // takes the pending UnicodeEncodeError
    throw py::cast_error("nix writer: a string has no UTF-8: " +
                         py::str(problem.value()).cast<std::string>());
  }

  /// A key's bytes: str as UTF-8, bytes unchanged, anything else a cast error.
  static std::string_view key_bytes(py::handle key) {
    if (PyUnicode_Check(key.ptr())) return utf8_of(key);
    try {
      return py::cast<std::string_view>(key);
    } catch (const py::cast_error&) {
      throw py::cast_error("nix writer: a key must be a str or bytes, not " +
                           py::str(py::type::handle_of(key).attr("__name__")).cast<std::string>());
    }
  }

  typename Traits::string_type make_string(std::string_view bytes) {
    return typename Traits::string_type(bytes, arena_);
  }

  void enter(PyObject* container) {
    if (path_.size() >= Tesk::Nix::MAX_DEPTH) {
      std::vector<PyObject*> seen = path_;
      std::sort(seen.begin(), seen.end());
      if (std::adjacent_find(seen.begin(), seen.end()) != seen.end() ||
          std::binary_search(seen.begin(), seen.end(), container)) {
        throw std::invalid_argument("Circular reference detected");
      }
      throw Tesk::Nix::NestingTooDeep();
    }
    path_.push_back(container);
  }

  Tesk::Nix::NixExpression convert_expression(PyObject* o) {
    if (!is_exact_expression(o)) ++python_runs_;  // a subclass may read its slots through Python code
    const std::optional<Tesk::Nix::ExpressionText> seen = expression_text(o);
    if (!seen) throw std::invalid_argument("nix writer: a NixExpr whose text or facts are not its own");
    return Tesk::Nix::NixExpression{make_string(seen->text), seen->facts};
  }

  typename Traits::array_type convert_sequence(py::handle seq) {
    enter(seq.ptr());
    typename Traits::array_type result(arena_);
    PyObject* o = seq.ptr();
    if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
      // Converting an item can run Python code (a list subclass's __iter__)
      // that changes this list, so the length is read afresh each time and
      // each item is held while it is converted.
      result.reserve(static_cast<size_t>(Py_SIZE(o)));
      for (Py_ssize_t i = 0; i < Py_SIZE(o); ++i) {
        py::object item = py::reinterpret_borrow<py::object>(PyList_CheckExact(o) ? PyList_GET_ITEM(o, i)
                                                                                  : PyTuple_GET_ITEM(o, i));
        result.push_back(convert(item));
      }
    } else {
      ++python_runs_;  // a subclass's __iter__ runs
      for (py::handle item : seq) result.push_back(convert(item));
    }
    path_.pop_back();
    return result;
  }

  typename Traits::map_type convert_dict(py::handle dict) {
    enter(dict.ptr());
    typename Traits::map_type result(arena_);
    // The dict's own storage, in insertion order: an overridden iteration of
    // a subclass is not consulted.
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    const size_t python_runs_before = python_runs_;
    bool only_exact_str_keys = true;
    while (PyDict_Next(dict.ptr(), &pos, &key, &value)) {
      py::object held_key = py::reinterpret_borrow<py::object>(key);
      py::object held_value = py::reinterpret_borrow<py::object>(value);
      auto name = make_string(key_bytes(held_key));
      auto member = convert(held_value);
      // Distinct exact str keys of a dict that did not change have distinct
      // bytes and need no lookup. A str subclass may call two keys of equal
      // text different, and Python code run by a conversion may change the
      // dict under the iteration: from then on each key is looked up, and
      // the later value wins.
      only_exact_str_keys = only_exact_str_keys && PyUnicode_CheckExact(key);
      if (only_exact_str_keys && python_runs_ == python_runs_before) {
        result.append_new(name, std::move(member));
      } else {
        result.insert(name, std::move(member));
      }
    }
    path_.pop_back();
    return result;
  }

  typename Traits::arena_type& arena_;
  std::vector<PyObject*> path_;
  // Counts the conversions that may have run Python code, which may change
  // any dict being converted.
  size_t python_runs_ = 0;
};

/// Steals a new reference, raising the pending Python error when it is null.
inline py::object checked(PyObject* created) {
  if (created == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(created);
}

inline py::str decode_utf8(std::string_view bytes) {
  return py::reinterpret_steal<py::str>(
      checked(PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), "strict")).release());
}

/// One `to_py` pass. Attribute names repeat (every record has its `name`),
/// so each distinct name becomes one str that every dict holding it shares,
/// as json.loads does: a str object less per member, and the dicts reuse its
/// cached hash. The names' bytes live in the value, which outlives the pass.
class ToPy {
 public:
  py::object convert(const Tesk::Nix::NixValue& val, size_t depth) {
    using Tesk::Nix::NixKind;
    switch (val.kind()) {
      case NixKind::null: return py::none();
      case NixKind::boolean: return py::bool_(val.as_bool());
      case NixKind::integer: return checked(PyLong_FromLongLong(val.as_int()));
      case NixKind::floating: return checked(PyFloat_FromDouble(val.as_float()));
      case NixKind::string: return decode_utf8(val.as_string());
      case NixKind::array: {
        Tesk::Nix::check_depth(depth);
        const auto& arr = val.as_array();
        py::object list = checked(PyList_New(static_cast<Py_ssize_t>(arr.size())));
        for (size_t i = 0; i < arr.size(); ++i) {
          PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), convert(arr[i], depth + 1).release().ptr());
        }
        return list;
      }
      case NixKind::attrset: {
        Tesk::Nix::check_depth(depth);
        py::object dict = checked(PyDict_New());
        for (const auto& [key, member] : val.as_attrset()) {
          py::object value = convert(member, depth + 1);
          if (PyDict_SetItem(dict.ptr(), name(key), value.ptr()) != 0) throw py::error_already_set();
        }
        return dict;
      }
      case NixKind::expression: return checked(new_expression(val.as_expression().view()));
    }
    return py::none();  // not reached: every kind returns above
  }

 private:
  /// The shared str of an attribute name, borrowed from the cache.
  PyObject* name(std::string_view bytes) {
    auto [slot, added] = names_.try_emplace(bytes);
    if (added) {
      try {
        slot->second = decode_utf8(bytes);
      } catch (...) {
        names_.erase(slot);
        throw;
      }
    }
    return slot->second.ptr();
  }

  std::unordered_map<std::string_view, py::object> names_;
};

}  // namespace detail

/// The bytes of a filesystem path given as str (surrogate escapes included),
/// bytes, bytearray or os.PathLike, as `open()` takes them. Throws TypeError
/// for anything else.
inline std::string fs_path(const py::object& path) {
  if (PyByteArray_Check(path.ptr())) return path.cast<std::string>();
  auto name = detail::checked(PyOS_FSPath(path.ptr()));
  if (PyUnicode_Check(name.ptr())) name = detail::checked(PyUnicode_EncodeFSDefault(name.ptr()));
  // A NUL byte is left in: the file functions refuse it with their own message.
  return name.cast<std::string>();
}

/// A value built from `obj` (None, bool, int, float, str, list, tuple, dict
/// and their subclasses, and instances of the registered expression class),
/// with every allocation in `arena`, which must
/// outlive it. `obj` is never changed. Throws TypeError for other types,
/// pybind11's cast error for an int out of range, a str without UTF-8 form or
/// a key that is neither str nor bytes, ValueError for a structure that
/// contains itself and `NestingTooDeep` beyond `MAX_DEPTH` levels.
template <typename Value>
  requires NeedsArena<Value>
Value from_py(const py::object& obj, typename ValueTraits<Value>::arena_type& arena) {
  return detail::FromPy<Value>(arena).convert(obj);
}

/// New Python objects that share nothing with `val`. Lists and dicts come
/// back as plain list and dict; strings are decoded as strict UTF-8.
template <typename Value>
py::object to_py(const Value& val) {
  return detail::ToPy().convert(val, 0);
}

}  // namespace Tesk::PyTools
