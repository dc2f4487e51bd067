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

#include "tesk/byte_scan.hpp"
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
    if (text.empty()) return;  // its data may be null, which memcpy must not see
    if (text.size() > static_cast<size_t>(end - at)) miscounted();
    std::memcpy(at, text.data(), text.size());
    at += text.size();
  }
  void push_back(char c) {
    if (at == end) miscounted();
    *at++ = c;
  }
};

/// Decodes `text`, valid UTF-8 whose characters all fit `Char`, into exactly
/// the characters from `out` to `end`; when `escaped`, resolving its escapes
/// and line ends as `literals::append_unescaped` does, in the same pass.
template <typename Char, bool escaped>
void decode_into(std::string_view text, Char* out, Char* end) {
  const char* in = text.data();
  const char* const in_end = in + text.size();
  for (;;) {
    // The run up to the next byte that is not plain ASCII widens as it stands.
    const char* stop = escaped ? byte_scan::find_first<true, '\\', '\r'>(in, in_end)
                               : byte_scan::find_first<true>(in, in_end);
    if (stop - in > end - out) miscounted();
    for (; in != stop; ++in, ++out) *out = static_cast<Char>(static_cast<unsigned char>(*in));
    if (in == in_end) break;
    if (out == end) miscounted();
    const auto byte = [in](ptrdiff_t i) { return static_cast<unsigned>(static_cast<unsigned char>(in[i])); };
    const unsigned lead = byte(0);
    if (escaped && lead == '\\') {
      if (in + 1 == in_end) {
        *out++ = '\\';
        break;
      }
      const char next = in[1];
      if (static_cast<unsigned char>(next) >= 0x80) {
        ++in;  // the character after the backslash stands for itself
        continue;
      }
      *out++ = static_cast<Char>(next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next);
      in += 2;
    } else if (escaped && lead == '\r') {
      *out++ = '\n';
      in += in + 1 != in_end && in[1] == '\n' ? 2 : 1;
    } else if (lead < 0xE0) {
      if (in_end - in < 2) miscounted();
      *out++ = static_cast<Char>(((lead & 0x1F) << 6) | (byte(1) & 0x3F));
      in += 2;
    } else if (lead < 0xF0) {
      if (in_end - in < 3) miscounted();
      *out++ = static_cast<Char>(((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F));
      in += 3;
    } else {
      if (in_end - in < 4) miscounted();
      *out++ = static_cast<Char>(((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                                 (byte(3) & 0x3F));
      in += 4;
    }
  }
  if (out != end) miscounted();
}

/// `decode_into` for `text`'s value.
template <typename Char>
void decode_into(const Tesk::Nix::ScannedString& text, Char* out, Char* end) {
  if (text.escaped) {
    decode_into<Char, true>(text.text, out, end);
  } else {
    decode_into<Char, false>(text.text, out, end);
  }
}

/// Python keeps one str of each character below 256, which json.loads
/// hands out too: no object per one-character string.
inline py::str single_character(const Tesk::Nix::ScannedString& text) {
  Py_UCS1 character = 0;
  if (text.widest <= 0x7F) {
    detail::BufferOut out{reinterpret_cast<char*>(&character), reinterpret_cast<char*>(&character) + 1};
    text.write_to(out);
  } else {
    detail::decode_into(text, &character, &character + 1);
  }
  PyObject* str = PyUnicode_FromOrdinal(character);
  if (str == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(str);
}

}  // namespace detail

/// A new str of `text`'s value. Throws py::error_already_set when Python
/// has no memory for it.
inline py::str make_str(const Tesk::Nix::ScannedString& text) {
  if (text.chars == 1 && text.widest <= 0xFF) return detail::single_character(text);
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
  void* data = PyUnicode_DATA(str);
  switch (PyUnicode_KIND(str)) {
    case PyUnicode_1BYTE_KIND: {
      auto* chars = static_cast<Py_UCS1*>(data);
      detail::decode_into(text, chars, chars + text.chars);
      break;
    }
    case PyUnicode_2BYTE_KIND: {
      auto* chars = static_cast<Py_UCS2*>(data);
      detail::decode_into(text, chars, chars + text.chars);
      break;
    }
    default: {
      auto* chars = static_cast<Py_UCS4*>(data);
      detail::decode_into(text, chars, chars + text.chars);
    }
  }
  return held;
}

}  // namespace Tesk::PyTools
