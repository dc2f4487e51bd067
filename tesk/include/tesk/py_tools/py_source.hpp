/// \file
/// `SourceText`, the text argument of a reading function: the UTF-8 bytes of
/// a str, or the bytes of a bytes or bytearray, held by the call only as long
/// as the reader needs them.
#pragma once

#include <pybind11/pybind11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#ifdef __linux__
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace Tesk::PyTools {

namespace py = pybind11;

namespace detail {

/// Characters looked at together: a block that is all ASCII, as most of a
/// document's are (indentation above all), costs a few word operations.
inline constexpr size_t ASCII_BLOCK = 16;

/// The bits above 0x7F of each character of `Char` in a word.
template <typename Char>
inline constexpr uint64_t NOT_ASCII = sizeof(Char) == 1   ? 0x8080808080808080ULL
                                      : sizeof(Char) == 2 ? 0xFF80FF80FF80FF80ULL
                                                          : 0xFFFFFF80FFFFFF80ULL;

/// Whether the `ASCII_BLOCK` characters at `chars` are all ASCII: their
/// words ORed together have no bit above 0x7F in any character.
template <typename Char>
bool all_ascii(const Char* chars) {
  constexpr size_t WORDS = ASCII_BLOCK * sizeof(Char) / sizeof(uint64_t);
  uint64_t any = 0;
  for (size_t w = 0; w < WORDS; ++w) {
    uint64_t word = 0;
    std::memcpy(&word, reinterpret_cast<const char*>(chars) + w * sizeof word, sizeof word);
    any |= word;
  }
  return (any & NOT_ASCII<Char>) == 0;
}

/// Writes the `ASCII_BLOCK` characters at `chars` as bytes at `out` when
/// they are all ASCII, and says whether they were; writes nothing otherwise.
template <typename Char>
bool narrow_if_ascii(const Char* chars, char* out) {
#ifdef __SSE2__
  constexpr size_t VECTORS = ASCII_BLOCK * sizeof(Char) / sizeof(__m128i);
  __m128i vectors[VECTORS];
  __m128i any = _mm_setzero_si128();
  for (size_t v = 0; v < VECTORS; ++v) {
    vectors[v] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chars) + v);
    any = _mm_or_si128(any, vectors[v]);
  }
  const __m128i high = _mm_and_si128(any, _mm_set1_epi64x(static_cast<long long>(NOT_ASCII<Char>)));
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(high, _mm_setzero_si128())) != 0xFFFF) return false;
  // Every character is below 0x80 now, so the saturating packs narrow it exactly.
  __m128i bytes;
  if constexpr (sizeof(Char) == 1) {
    bytes = vectors[0];
  } else if constexpr (sizeof(Char) == 2) {
    bytes = _mm_packus_epi16(vectors[0], vectors[1]);
  } else {
    bytes =
        _mm_packus_epi16(_mm_packs_epi32(vectors[0], vectors[1]), _mm_packs_epi32(vectors[2], vectors[3]));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
  return true;
#else
  if (!all_ascii(chars)) return false;
  for (size_t k = 0; k < ASCII_BLOCK; ++k) out[k] = static_cast<char>(chars[k]);
  return true;
#endif
}

/// The UTF-8 size of `count` characters at `chars`, or nothing when one is a
/// lone surrogate, which has no UTF-8.
template <typename Char>
std::optional<size_t> utf8_size(const Char* chars, size_t count) {
  size_t size = count;
  uint32_t surrogates = 0;
  const auto add = [&](uint32_t c) {
    size +=
        static_cast<size_t>(c >= 0x80) + static_cast<size_t>(c >= 0x800) + static_cast<size_t>(c >= 0x10000);
    surrogates |= static_cast<uint32_t>((c & 0xFFFFF800u) == 0xD800u);
  };
  size_t i = 0;
  for (; count - i >= ASCII_BLOCK; i += ASCII_BLOCK) {
    if (all_ascii(chars + i)) continue;
    for (size_t k = 0; k < ASCII_BLOCK; ++k) add(chars[i + k]);
  }
  for (; i < count; ++i) add(chars[i]);
  if (surrogates != 0) return std::nullopt;
  return size;
}

/// Writes the UTF-8 of the character `c`, no surrogate, at `out`; returns
/// the end of what it wrote.
inline char* write_utf8(uint32_t c, char* out) {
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
  return out;
}

/// Gives `bytes`, a bytes object nothing else holds, the size `size`.
inline void resize_bytes(py::object& bytes, size_t size) {
  PyObject* resized = bytes.release().ptr();
  if (_PyBytes_Resize(&resized, static_cast<Py_ssize_t>(size)) != 0) throw py::error_already_set();
  bytes = py::reinterpret_steal<py::object>(resized);
}

/// A str's UTF-8 in a bytes object of its own: the first `size` bytes of
/// `bytes`, which may be longer. A large copy is left longer rather than
/// shrunk in place: shrinking lowers the allocator's threshold for fresh
/// mappings under the next call's copy, whose pages would then fault in
/// anew at every call.
struct EncodedText {
  py::object bytes;  // null where the str has no UTF-8
  size_t size = 0;
};

/// The UTF-8 of the characters of `str`, in one pass over them where the
/// first guess of its size holds, as it does for text nearly all ASCII: a
/// str of four bytes a character is read once, not once to size the copy
/// and again to write it. Past the guess, the rest is sized exactly.
template <typename Char>
EncodedText encode_utf8_as(PyObject* str) {
  const auto* chars = static_cast<const Char*>(PyUnicode_DATA(str));
  const auto count = static_cast<size_t>(PyUnicode_GET_LENGTH(str));
  // Until the size is exact, a block at its widest always fits in the room left.
  constexpr size_t WIDEST_BLOCK = ASCII_BLOCK * 4;
  size_t room = count + count / 16 + WIDEST_BLOCK;
  auto bytes =
      py::reinterpret_steal<py::object>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room)));
  if (!bytes) throw py::error_already_set();
  bool exact = false;
  size_t written = 0;
  uint32_t surrogates = 0;
  for (size_t i = 0; i < count;) {
    if (!exact && room - written < WIDEST_BLOCK) {
      const std::optional<size_t> rest = utf8_size(chars + i, count - i);
      if (!rest) return {};
      room = written + *rest;
      resize_bytes(bytes, room);
      exact = true;
    }
    char* const start = PyBytes_AS_STRING(bytes.ptr()) + written;
    char* out = start;
    const size_t block = std::min(ASCII_BLOCK, count - i);
    if (block == ASCII_BLOCK && narrow_if_ascii(chars + i, out)) {
      out += ASCII_BLOCK;
    } else {
      for (size_t k = 0; k < block; ++k) {
        const uint32_t c = chars[i + k];
        surrogates |= static_cast<uint32_t>((c & 0xFFFFF800u) == 0xD800u);
        out = write_utf8(c, out);
      }
    }
    written += static_cast<size_t>(out - start);
    i += block;
  }
  if (surrogates != 0) return {};
  return {std::move(bytes), written};
}

/// The UTF-8 of `str` in a new bytes object; null, with no error set, when
/// it holds a lone surrogate.
inline EncodedText encode_utf8(PyObject* str) {
  switch (PyUnicode_KIND(str)) {
    case PyUnicode_1BYTE_KIND: return encode_utf8_as<Py_UCS1>(str);
    case PyUnicode_2BYTE_KIND: return encode_utf8_as<Py_UCS2>(str);
    default: return encode_utf8_as<Py_UCS4>(str);
  }
}

}  // namespace detail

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
    detail::EncodedText encoded = detail::encode_utf8(str_.ptr());  // it had UTF-8 the first time
    owner_ = std::move(encoded.bytes);
    bytes_ = std::string_view(PyBytes_AS_STRING(owner_.ptr()), encoded.size);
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
      Tesk::PyTools::detail::EncodedText encoded = Tesk::PyTools::detail::encode_utf8(obj);
      if (!encoded.bytes) return false;  // a lone surrogate has no UTF-8
      const char* data = PyBytes_AS_STRING(encoded.bytes.ptr());
      return hold(std::move(encoded.bytes), data, static_cast<Py_ssize_t>(encoded.size),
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
