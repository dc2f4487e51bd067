/// \file
/// `SourceText`, the text argument of a reading function: the UTF-8 bytes of
/// a str, or the bytes of a bytes or bytearray, held by the call only as long
/// as the reader needs them.
#pragma once

#include <pybind11/pybind11.h>

#include <string_view>
#include <utility>

namespace Tesk::PyTools {

namespace py = pybind11;

/// A str that is not plain ASCII is encoded into a bytes object of its own.
/// PyUnicode_AsUTF8AndSize, which pybind11's string casters use, would keep
/// that UTF-8 copy inside the str for the str's whole life; this one goes at
/// `release`, as soon as the text is read, so the copy never sits beside the
/// Python objects built from the value (for a large document, the peak).
class SourceText {
 public:
  SourceText() = default;
  SourceText(py::object owner, std::string_view bytes, bool copy)
      : owner_(std::move(owner)), bytes_(bytes), copy_(copy) {}

  std::string_view bytes() const { return bytes_; }

  /// Drops an encoded copy of a str; `bytes()` is empty afterwards. The
  /// caller's own bytes (an ASCII str, bytes, bytearray) stay, costing nothing.
  void release_copy() {
    if (!copy_) return;
    bytes_ = {};
    owner_ = py::object();
  }

 private:
  py::object owner_;  // what `bytes_` lies in: the str itself, the encoded copy, or the bytes
  std::string_view bytes_;
  bool copy_ = false;
};

}  // namespace Tesk::PyTools

namespace pybind11::detail {

/// Takes what pybind11's std::string_view caster takes, under the same name,
/// so a wrong argument fails the call as it did with it.
template <>
struct type_caster<Tesk::PyTools::SourceText> {
  PYBIND11_TYPE_CASTER(Tesk::PyTools::SourceText, const_name("str"));

  bool load(handle src, bool /*convert*/) {
    PyObject* obj = src.ptr();
    if (PyUnicode_Check(obj)) {
      // A compact ASCII str's own characters are its UTF-8: nothing is copied.
      if (PyUnicode_IS_COMPACT_ASCII(obj)) {
        return hold(reinterpret_borrow<object>(src), PyUnicode_DATA(obj), PyUnicode_GET_LENGTH(obj), false);
      }
      auto encoded = reinterpret_steal<object>(PyUnicode_AsUTF8String(obj));
      if (!encoded) {  // a lone surrogate has no UTF-8
        PyErr_Clear();
        return false;
      }
      return hold(encoded, PyBytes_AS_STRING(encoded.ptr()), PyBytes_GET_SIZE(encoded.ptr()), true);
    }
    if (PyBytes_Check(obj))
      return hold(reinterpret_borrow<object>(src), PyBytes_AS_STRING(obj), PyBytes_GET_SIZE(obj), false);
    if (PyByteArray_Check(obj)) {
      return hold(reinterpret_borrow<object>(src), PyByteArray_AS_STRING(obj), PyByteArray_GET_SIZE(obj),
                  false);
    }
    return false;
  }

 private:
  bool hold(object owner, const void* data, Py_ssize_t size, bool copy) {
    value = Tesk::PyTools::SourceText(
        std::move(owner), std::string_view(static_cast<const char*>(data), static_cast<size_t>(size)), copy);
    return true;
  }
};

}  // namespace pybind11::detail
