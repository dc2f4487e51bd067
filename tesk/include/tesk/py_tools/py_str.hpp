/// \file
/// Python strs made from strings the direct reader scanned: each created once
/// at its final length and width, its characters copied or decoded into it
/// once. Run with the interpreter lock held.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tesk/nix/scanned_string.hpp"

namespace Tesk::PyTools {

namespace py = pybind11;

namespace detail {

/// Raised where a string's counts do not match its bytes: a fault of the
/// reader, never of the input; the str is not touched beyond its end.
[[noreturn]] inline void miscounted() {
  throw std::logic_error("py_str: a string's counts do not match its bytes");
}

/// Writes bytes into a str's one-byte buffer, as `ScannedString::write_to`
/// expects of its output, never past `end`.
struct BufferOut {
  char* at;
  char* end;
  void append(std::string_view text) {
    if (text.size() > static_cast<size_t>(end - at)) miscounted();
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
  void push_back(char c) {
    if (at == end) miscounted();
    *at++ = c;
  }
};

/// Decodes `utf8`, valid UTF-8 whose characters all fit `Char`, into exactly
/// the characters from `out` to `end`.
template <typename Char>
void decode_into(std::string_view utf8, Char* out, Char* end) {
  const auto* in = reinterpret_cast<const unsigned char*>(utf8.data());
  const auto* in_end = in + utf8.size();
  while (in != in_end) {
    if (out == end) miscounted();
    const unsigned lead = *in;
    if (lead < 0x80) {
      *out++ = static_cast<Char>(lead);
      in += 1;
    } else if (lead < 0xE0) {
      if (in_end - in < 2) miscounted();
      *out++ = static_cast<Char>(((lead & 0x1F) << 6) | (in[1] & 0x3F));
      in += 2;
    } else if (lead < 0xF0) {
      if (in_end - in < 3) miscounted();
      *out++ = static_cast<Char>(((lead & 0x0F) << 12) | ((in[1] & 0x3F) << 6) | (in[2] & 0x3F));
      in += 3;
    } else {
      if (in_end - in < 4) miscounted();
      *out++ = static_cast<Char>(((lead & 0x07) << 18) | ((in[1] & 0x3F) << 12) | ((in[2] & 0x3F) << 6) |
                                 (in[3] & 0x3F));
      in += 4;
    }
  }
  if (out != end) miscounted();
}

}  // namespace detail

/// Makes Python strs from scanned strings; keeps scratch space for the
/// escaped ones that are not plain ASCII.
class StrMaker {
 public:
  /// A new str of `text`'s value. Throws py::error_already_set when Python
  /// has no memory for it.
  py::str make(const Tesk::Nix::ScannedString& text) {
    PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(text.chars), static_cast<Py_UCS4>(text.widest));
    if (str == nullptr) throw py::error_already_set();
    auto held = py::reinterpret_steal<py::str>(str);
    if (text.widest <= 0x7F) {
      if (text.chars != text.bytes) detail::miscounted();
      char* data = static_cast<char*>(PyUnicode_DATA(str));
      detail::BufferOut out{data, data + text.bytes};
      text.write_to(out);
      if (out.at != out.end) detail::miscounted();
      return held;
    }
    std::string_view utf8 = text.text;
    if (text.escaped) {
      scratch_.clear();
      text.write_to(scratch_);
      utf8 = scratch_;
    }
    void* data = PyUnicode_DATA(str);
    switch (PyUnicode_KIND(str)) {
      case PyUnicode_1BYTE_KIND: {
        auto* chars = static_cast<Py_UCS1*>(data);
        detail::decode_into(utf8, chars, chars + text.chars);
        break;
      }
      case PyUnicode_2BYTE_KIND: {
        auto* chars = static_cast<Py_UCS2*>(data);
        detail::decode_into(utf8, chars, chars + text.chars);
        break;
      }
      default: {
        auto* chars = static_cast<Py_UCS4*>(data);
        detail::decode_into(utf8, chars, chars + text.chars);
      }
    }
    return held;
  }

 private:
  std::string scratch_;
};

}  // namespace Tesk::PyTools
