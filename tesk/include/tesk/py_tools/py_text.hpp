/// \file
/// A Python str made from text already known to be valid UTF-8, at its final
/// width at once: faster than the general decoder, which must check every
/// byte and widens its result as it meets wider characters.
#pragma once

#include <Python.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace Tesk::PyTools {

namespace py = pybind11;

namespace detail {

/// Whether no byte of the 16 at `chunk` is above 0x7F.
inline bool ascii16(const unsigned char* chunk) {
#if defined(__SSE2__)
  return _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk))) == 0;
#else
  uint64_t halves[2];
  std::memcpy(halves, chunk, sizeof halves);
  return ((halves[0] | halves[1]) & 0x8080808080808080ULL) == 0;
#endif
}

/// How many characters valid UTF-8 `text` holds, and its greatest byte.
struct Utf8Shape {
  size_t characters = 0;
  unsigned char widest_byte = 0;
};

inline Utf8Shape shape_of(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  size_t continuation_bytes = 0;
  unsigned char widest = 0;
#if defined(__GNUC__)
  // 16 bytes at a time: per-byte counters that cannot overflow within 255
  // chunks, and a per-byte maximum.
  using Chunk = unsigned char __attribute__((vector_size(16)));
  Chunk widest_so_far = {};
  while (end - p >= 16) {
    Chunk counts = {};
    const size_t chunks = std::min<size_t>(static_cast<size_t>(end - p) / 16, 255);
    for (size_t i = 0; i < chunks; ++i, p += 16) {
      Chunk bytes;
      std::memcpy(&bytes, p, sizeof bytes);
      counts -= reinterpret_cast<Chunk>((bytes & 0xC0) == 0x80);  // -1 per continuation byte
      const auto wider = reinterpret_cast<Chunk>(bytes > widest_so_far);
      widest_so_far = (bytes & wider) | (widest_so_far & ~wider);
    }
    for (int i = 0; i < 16; ++i) continuation_bytes += counts[i];
  }
  for (int i = 0; i < 16; ++i) widest = std::max(widest, widest_so_far[i]);
#endif
  for (; p != end; ++p) {
    continuation_bytes += (*p & 0xC0) == 0x80;
    widest = std::max(widest, *p);
  }
  return {text.size() - continuation_bytes, widest};
}

/// Widens the 16 ASCII bytes at `chunk` to code units at `out`.
template <typename Unit>
void widen16(const unsigned char* chunk, Unit* out) {
  if constexpr (sizeof(Unit) == 1) {
    std::memcpy(out, chunk, 16);
  } else {
#if defined(__SSE2__)
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk));
    const __m128i zero = _mm_setzero_si128();
    const __m128i low = _mm_unpacklo_epi8(bytes, zero);
    const __m128i high = _mm_unpackhi_epi8(bytes, zero);
    auto* units = reinterpret_cast<__m128i*>(out);
    if constexpr (sizeof(Unit) == 2) {
      _mm_storeu_si128(units, low);
      _mm_storeu_si128(units + 1, high);
    } else {
      _mm_storeu_si128(units, _mm_unpacklo_epi16(low, zero));
      _mm_storeu_si128(units + 1, _mm_unpackhi_epi16(low, zero));
      _mm_storeu_si128(units + 2, _mm_unpacklo_epi16(high, zero));
      _mm_storeu_si128(units + 3, _mm_unpackhi_epi16(high, zero));
    }
#else
    for (int i = 0; i < 16; ++i) out[i] = chunk[i];
#endif
  }
}

/// Decodes valid UTF-8 `text` into `out`, one code unit per character; `out`
/// has room for every character.
template <typename Unit>
void decode_valid_utf8(std::string_view text, Unit* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  while (p != end) {
    if (end - p >= 16 && ascii16(p)) {
      widen16(p, out);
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

/// A new str of `characters` characters up to `max_char`, to be filled. A
/// str of 32 MiB or more has memory of its own, mapped afresh (the C
/// library's allocator maps every block that large), which the kernel faults
/// in page by page as it is written: where the kernel offers huge pages on
/// request, they are requested, which spares nearly all of those faults.
/// Smaller blocks come from the allocator's heap, which keeps its pages.
inline PyObject* new_str(size_t characters, Py_UCS4 max_char) {
  PyObject* str = PyUnicode_New(static_cast<Py_ssize_t>(characters), max_char);
  if (str == nullptr) throw py::error_already_set();
#if defined(MADV_HUGEPAGE)
  constexpr size_t MAPPED_ALONE = size_t{32} << 20;
  const size_t bytes = characters * static_cast<size_t>(PyUnicode_KIND(str));
  if (bytes >= MAPPED_ALONE) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<uintptr_t>(PyUnicode_DATA(str));
    const uintptr_t first_page = (start + page - 1) & ~(page - 1);
    madvise(reinterpret_cast<void*>(first_page), start + bytes - first_page,
            MADV_HUGEPAGE);  // a hint: failure is fine
  }
#endif
  return str;
}

/// A new str of `text`, which must be ASCII (no check is made): one copy,
/// since ASCII is its own compact form.
inline py::str str_from_ascii(std::string_view text) {
  PyObject* str = new_str(text.size(), 0x7F);
  if (!text.empty()) std::memcpy(PyUnicode_DATA(str), text.data(), text.size());
  return py::reinterpret_steal<py::str>(str);
}

/// A new str of `text`, which must be valid UTF-8 (what a str encodes to;
/// no check is made). Its width follows from the greatest byte, which is a
/// lead byte when it is above 0xBF: one above 0xEF starts a character beyond
/// the 16-bit range, one above 0xC3 a character beyond Latin-1, so the str
/// is made in its canonical form.
inline py::str str_from_valid_utf8(std::string_view text) {
  const auto [characters, widest_byte] = detail::shape_of(text);
  if (widest_byte < 0x80) return str_from_ascii(text);
  const Py_UCS4 max_char = widest_byte < 0xC4 ? 0xFF : widest_byte < 0xF0 ? 0xFFFF : 0x10FFFF;
  PyObject* str = new_str(characters, max_char);
  void* data = PyUnicode_DATA(str);
  switch (PyUnicode_KIND(str)) {
    case PyUnicode_1BYTE_KIND: detail::decode_valid_utf8(text, static_cast<Py_UCS1*>(data)); break;
    case PyUnicode_2BYTE_KIND: detail::decode_valid_utf8(text, static_cast<Py_UCS2*>(data)); break;
    default: detail::decode_valid_utf8(text, static_cast<Py_UCS4*>(data)); break;
  }
  return py::reinterpret_steal<py::str>(str);
}

}  // namespace Tesk::PyTools
