/// \file
/// Scanning bytes sixteen (SSE2) or eight at a time: the first of a few given
/// bytes (or of any byte at or above 0x80) in a run, and the end of a run of
/// one byte, without looking at each byte in turn.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace Tesk::byte_scan {

inline constexpr uint64_t ONES = 0x0101010101010101ULL;
inline constexpr uint64_t HIGHS = 0x8080808080808080ULL;

inline uint64_t load(const char* at) {
  uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  return word;
}

/// The high bit of each byte of `word` that equals `byte`. Bits above the
/// lowest may be false alarms (a borrow runs on), the lowest never is.
inline uint64_t bytes_equal(uint64_t word, char byte) {
  const uint64_t x = word ^ (ONES * static_cast<unsigned char>(byte));
  return (x - ONES) & ~x & HIGHS;
}

/// The first byte in [at, end) that is one of `bytes` or at or above 0x80
/// (when `stop_at_high`); `end` when there is none.
template <bool stop_at_high, char... bytes>
[[gnu::always_inline]] inline const char* find_first(const char* at, const char* end) {
#ifdef __SSE2__
  while (end - at >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i found =
        ((stop_at_high ? chunk : _mm_setzero_si128()) | ... | _mm_cmpeq_epi8(chunk, _mm_set1_epi8(bytes)));
    // The high bit of each byte: set for a byte at or above 0x80 and for a match.
    if (const int mask = _mm_movemask_epi8(found); mask != 0)
      return at + std::countr_zero(static_cast<unsigned>(mask));
    at += 16;
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    while (end - at >= 8) {
      const uint64_t word = load(at);
      const uint64_t found = ((stop_at_high ? word & HIGHS : uint64_t{0}) | ... | bytes_equal(word, bytes));
      if (found != 0) return at + std::countr_zero(found) / 8;
      at += 8;
    }
  }
  for (; at != end; ++at) {
    const auto c = static_cast<unsigned char>(*at);
    if (((stop_at_high && c >= 0x80) || ... || (*at == bytes))) return at;
  }
  return end;
}

/// The end of the run of `byte` that starts at `at` (`at` itself when none).
template <char byte>
const char* skip_run(const char* at, const char* end) {
#ifdef __SSE2__
  while (end - at >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(byte))));
    if (same != 0xFFFF) return at + std::countr_one(same);
    at += 16;
  }
#endif
  constexpr uint64_t RUN = ONES * static_cast<unsigned char>(byte);
  while (end - at >= 8 && load(at) == RUN) at += 8;
  while (at != end && *at == byte) ++at;
  return at;
}

}  // namespace Tesk::byte_scan
