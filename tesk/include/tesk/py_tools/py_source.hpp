/// \file
/// `SourceText`, the text argument of a reading function: the UTF-8 bytes of
/// a str, or the bytes of a bytes or bytearray, held by the call only as long
/// as the reader needs them.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <optional>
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

namespace Tesk::PyTools::detail {

/// The UTF-8 size of `count` characters at `chars`, or nothing when one is a
/// lone surrogate, which has no UTF-8. One pass the compiler vectorises.
template <typename Char>
std::optional<size_t> utf8_size(const Char* chars, size_t count) {
  size_t size = count;
  bool surrogate = false;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t c = chars[i];
    size +=
        static_cast<size_t>(c >= 0x80) + static_cast<size_t>(c >= 0x800) + static_cast<size_t>(c >= 0x10000);
    surrogate |= c - 0xD800 < 0x800;
  }
  if (surrogate) return std::nullopt;
  return size;
}

/// Writes the UTF-8 of `count` characters at `chars`, none a surrogate, to `out`.
template <typename Char>
void write_utf8(const Char* chars, size_t count, char* out) {
  for (size_t i = 0; i < count;) {
    if (count - i >= 8) {
      uint32_t any_high = 0;
      for (size_t k = 0; k < 8; ++k) any_high |= chars[i + k];
      if (any_high < 0x80) {  // eight ASCII characters
        for (size_t k = 0; k < 8; ++k) out[k] = static_cast<char>(chars[i + k]);
        out += 8;
        i += 8;
        continue;
      }
    }
    const uint32_t c = chars[i++];
    if (c < 0x80) {
      *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
      *out++ = static_cast<char>(0xC0 | (c >> 6));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      *out++ = static_cast<char>(0xE0 | (c >> 12));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
      *out++ = static_cast<char>(0xF0 | (c >> 18));
      *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
}

template <typename Char>
py::object encode_utf8_as(PyObject* str) {
  const auto* chars = static_cast<const Char*>(PyUnicode_DATA(str));
  const auto count = static_cast<size_t>(PyUnicode_GET_LENGTH(str));
  const std::optional<size_t> size = utf8_size(chars, count);
  if (!size) return py::object();
  auto bytes =
      py::reinterpret_steal<py::object>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(*size)));
  if (!bytes) throw py::error_already_set();
  write_utf8(chars, count, PyBytes_AS_STRING(bytes.ptr()));
  return bytes;
}

/// The UTF-8 of `str` in a new bytes object, made in two passes over its
/// characters (a size, then the bytes); null, with no error set, when it
/// holds a lone surrogate.
inline py::object encode_utf8(PyObject* str) {
  switch (PyUnicode_KIND(str)) {
    case PyUnicode_1BYTE_KIND: return encode_utf8_as<Py_UCS1>(str);
    case PyUnicode_2BYTE_KIND: return encode_utf8_as<Py_UCS2>(str);
    default: return encode_utf8_as<Py_UCS4>(str);
  }
}

}  // namespace Tesk::PyTools::detail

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
      object encoded = Tesk::PyTools::detail::encode_utf8(obj);
      if (!encoded) return false;  // a lone surrogate has no UTF-8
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
