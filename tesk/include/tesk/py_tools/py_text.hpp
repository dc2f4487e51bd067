/// \file
/// A Python str made from text already known to be valid UTF-8, at its final
/// width at once: faster than the general decoder, which must check every
/// byte and widens its result as it meets wider characters.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace Tesk::PyTools {

namespace py = pybind11;

namespace detail {

/// Whether no byte of the 16 at `p` is above 0x7F.
inline bool ascii16(const unsigned char* p) {
  uint64_t halves[2];
  std::memcpy(halves, p, sizeof halves);
  return ((halves[0] | halves[1]) & 0x8080808080808080ULL) == 0;
}

/// Decodes valid UTF-8 `text` into `out`, one code unit per character; `out`
/// has room for every character.
template <typename Unit>
void decode_valid_utf8(std::string_view text, Unit* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  while (p != end) {
    if (end - p >= 16 && ascii16(p)) {
      for (int i = 0; i < 16; ++i) out[i] = p[i];  // widened a vector at a time by the compiler
      p += 16;
      out += 16;
      continue;
    }
    const unsigned char lead = *p;
    uint32_t code_point = 0;
    if (lead < 0x80) {
      code_point = lead;
      p += 1;
    } else if (lead < 0xE0) {
      code_point = (uint32_t{lead} & 0x1F) << 6 | (p[1] & 0x3F);
      p += 2;
    } else if (lead < 0xF0) {
      code_point = (uint32_t{lead} & 0x0F) << 12 | (uint32_t{p[1]} & 0x3F) << 6 | (p[2] & 0x3F);
      p += 3;
    } else {
      code_point = (uint32_t{lead} & 0x07) << 18 | (uint32_t{p[1]} & 0x3F) << 12 |
                   (uint32_t{p[2]} & 0x3F) << 6 | (p[3] & 0x3F);
      p += 4;
    }
    *out++ = static_cast<Unit>(code_point);
  }
}

}  // namespace detail

/// A new str of `text`, which must be ASCII (no check is made): one copy,
/// since ASCII is its own compact form.
inline py::str str_from_ascii(std::string_view text) {
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(text.size()), 0x7F);
  if (str == nullptr) throw py::error_already_set();
  if (!text.empty()) std::memcpy(PyUnicode_DATA(str), text.data(), text.size());
  return py::reinterpret_steal<py::str>(str);
}

/// A new str of `text`, which must be valid UTF-8 (what a str encodes to;
/// no check is made). Its width follows from the lead bytes: one above 0xEF
/// starts a character beyond the 16-bit range, one above 0xC3 a character
/// beyond Latin-1, so the str is made in its canonical form.
inline py::str str_from_valid_utf8(std::string_view text) {
  size_t characters = 0;
  unsigned char widest_lead = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    characters += (byte & 0xC0) != 0x80;
    widest_lead = byte > widest_lead ? byte : widest_lead;
  }
  if (widest_lead < 0x80) return str_from_ascii(text);
  const Py_UCS4 max_char = widest_lead < 0xC4 ? 0xFF : widest_lead < 0xF0 ? 0xFFFF : 0x10FFFF;
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(characters), max_char);
  if (str == nullptr) throw py::error_already_set();
  void* data = PyUnicode_DATA(str);
  switch (PyUnicode_KIND(str)) {
    case PyUnicode_1BYTE_KIND: detail::decode_valid_utf8(text, static_cast<Py_UCS1*>(data)); break;
    case PyUnicode_2BYTE_KIND: detail::decode_valid_utf8(text, static_cast<Py_UCS2*>(data)); break;
    default: detail::decode_valid_utf8(text, static_cast<Py_UCS4*>(data)); break;
  }
  return py::reinterpret_steal<py::str>(str);
}

}  // namespace Tesk::PyTools
