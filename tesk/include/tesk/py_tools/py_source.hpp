/// \file
/// `SourceText`, the text argument of a reading function: the UTF-8 bytes of
/// a str, or the bytes of a bytes or bytearray, held by the call only as long
/// as the reader needs them.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <string_view>
#include <utility>
#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace Tesk::PyTools {

namespace py = pybind11;

/// A str that is not plain ASCII is encoded into a bytes object of its own.
/// PyUnicode_AsUTF8AndSize, which pybind11's string casters use, would keep
/// that UTF-8 copy inside the str for the str's whole life; this one goes at
/// `release_copy`, as soon as the text is read, and while a reader that
/// reads forward goes through it, `forget_before` gives back the pages it
/// has passed: the copy never sits whole beside the Python objects built
/// from it (for a large document, the peak).
class SourceText {
 public:
  SourceText() = default;
  /// `bytes` lies in `owner`; `encoded_from` is the str that `owner`, a copy,
  /// was encoded from, or null where `owner` is the caller's own object.
  SourceText(py::object owner, std::string_view bytes, py::object encoded_from = {})
      : owner_(std::move(owner)), bytes_(bytes), str_(std::move(encoded_from)) {}

  std::string_view bytes() const { return bytes_; }

  /// Drops an encoded copy of a str; `bytes()` is empty afterwards. The
  /// caller's own bytes (an ASCII str, bytes, bytearray) stay, costing nothing.
  void release_copy() {
    if (!str_) return;
    bytes_ = {};
    owner_ = py::object();
  }

  /// Gives the whole pages of an encoded copy before `at`, a place in
  /// `bytes()`, back to the system: they read as zeros until `restore`. Does
  /// nothing to the caller's own bytes.
  void forget_before(const char* at) noexcept {
#ifdef __linux__
    if (!str_) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(bytes_.data()) + page - 1) / page * page;
    const uintptr_t to = reinterpret_cast<uintptr_t>(at) / page * page;
    if (to <= from) return;
    // Only whole pages inside the bytes object's own buffer, which its
    // allocator never reads while the object lives.
    if (madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED) == 0) forgotten_ = true;
#else
    (void)at;
#endif
  }

  /// Encodes the str again where `forget_before` gave pages back, so that
  /// `bytes()` holds the whole text once more.
  void restore() {
    if (!forgotten_) return;
    auto encoded = py::reinterpret_steal<py::object>(PyUnicode_AsUTF8String(str_.ptr()));
    if (!encoded) throw py::error_already_set();
    owner_ = std::move(encoded);
    bytes_ = std::string_view(PyBytes_AS_STRING(owner_.ptr()),
                              static_cast<size_t>(PyBytes_GET_SIZE(owner_.ptr())));
    forgotten_ = false;
  }

 private:
  py::object owner_;  // what `bytes_` lies in: the str itself, the encoded copy, or the bytes
  std::string_view bytes_;
  py::object str_;  // the str a copy was encoded from; null when there is no copy
  bool forgotten_ = false;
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
        return hold(reinterpret_borrow<object>(src), PyUnicode_DATA(obj), PyUnicode_GET_LENGTH(obj));
      }
      auto encoded = reinterpret_steal<object>(PyUnicode_AsUTF8String(obj));
      if (!encoded) {  // a lone surrogate has no UTF-8
        PyErr_Clear();
        return false;
      }
      return hold(encoded, PyBytes_AS_STRING(encoded.ptr()), PyBytes_GET_SIZE(encoded.ptr()),
                  reinterpret_borrow<object>(src));
    }
    if (PyBytes_Check(obj))
      return hold(reinterpret_borrow<object>(src), PyBytes_AS_STRING(obj), PyBytes_GET_SIZE(obj));
    if (PyByteArray_Check(obj)) {
      return hold(reinterpret_borrow<object>(src), PyByteArray_AS_STRING(obj), PyByteArray_GET_SIZE(obj));
    }
    return false;
  }

 private:
  bool hold(object owner, const void* data, Py_ssize_t size, object encoded_from = {}) {
    value = Tesk::PyTools::SourceText(
        std::move(owner), std::string_view(static_cast<const char*>(data), static_cast<size_t>(size)),
        std::move(encoded_from));
    return true;
  }
};

}  // namespace pybind11::detail
