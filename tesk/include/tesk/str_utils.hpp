/// \file
/// String constants and the quoted, escaped Nix form of a byte string.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace str {

inline constexpr char BACKSLASH = '\\';
inline constexpr char DOUBLE_QUOTE = '"';
inline constexpr char NEWLINE = '\n';
inline constexpr char CARRIAGE_RETURN = '\r';
inline constexpr char TAB_CHAR = '\t';
inline constexpr char DOLLAR_SIGN = '$';

inline constexpr const char* ESCAPED_BS = "\\\\";
inline constexpr const char* ESCAPED_DQ = "\\\"";
inline constexpr const char* ESCAPED_NL = "\\n";
inline constexpr const char* ESCAPED_CR = "\\r";
inline constexpr const char* ESCAPED_TAB = "\\t";
inline constexpr const char* ESCAPED_DOLLAR = "\\$";

/// The escape text of a byte that needs one, or null.
constexpr const char* escape_of(char c) {
  switch (c) {
    case BACKSLASH: return ESCAPED_BS;
    case DOUBLE_QUOTE: return ESCAPED_DQ;
    case NEWLINE: return ESCAPED_NL;
    case CARRIAGE_RETURN: return ESCAPED_CR;
    case TAB_CHAR: return ESCAPED_TAB;
    case DOLLAR_SIGN: return ESCAPED_DOLLAR;
    default: return nullptr;
  }
}

/// Bytes that `append_escaped` cannot copy as they are: those `escape_of`
/// escapes, and NUL, which has no escape.
inline constexpr auto NEEDS_ESCAPE = [] {
  std::array<bool, 256> table{};
  for (size_t byte = 0; byte < table.size(); ++byte) {
    const char c = static_cast<char>(byte);
    table[byte] = c == '\0' || escape_of(c) != nullptr;
  }
  return table;
}();

#if defined(__GNUC__)
namespace detail {
/// Steps over the 16-byte chunks from `from` that hold no byte
/// `append_escaped` must escape; returns where the first other chunk or the
/// bytes short of a chunk begin. Out of line: the constants it compares with
/// would cost every short string their setting up.
[[gnu::noinline]] inline const char* skip_plain_chunks(const char* from, const char* end) {
  using Chunk = unsigned char __attribute__((vector_size(16)));
  constexpr size_t CHUNK = sizeof(Chunk);
  for (; static_cast<size_t>(end - from) >= CHUNK; from += CHUNK) {
    Chunk bytes;
    std::memcpy(&bytes, from, CHUNK);
    const auto hits = (bytes == BACKSLASH) | (bytes == DOUBLE_QUOTE) | (bytes == NEWLINE) |
                      (bytes == CARRIAGE_RETURN) | (bytes == TAB_CHAR) | (bytes == DOLLAR_SIGN) |
                      (bytes == 0);
    uint64_t halves[2];
    static_assert(sizeof halves == sizeof hits);
    std::memcpy(halves, &hits, sizeof halves);
    if ((halves[0] | halves[1]) != 0) break;
  }
  return from;
}
}  // namespace detail
#endif

/// The first byte of [`from`, `end`) that `append_escaped` cannot copy as it
/// is, or `end`. Looks at 16 bytes at a time where the compiler has vector
/// types: most strings have no such byte at all.
inline const char* find_escape(const char* from, const char* end) {
#if defined(__GNUC__)
  if (end - from >= 16) from = detail::skip_plain_chunks(from, end);  // the byte loop finds which
#endif
  while (from != end && !NEEDS_ESCAPE[static_cast<unsigned char>(*from)]) ++from;
  return from;
}

/// Appends `s` to `out` (a std::string or a Tesk::TextBuffer) in double
/// quotes, with backslash, double quote, line feed, carriage return, tab and
/// every dollar sign escaped; other bytes pass unchanged. Throws
/// std::invalid_argument for a NUL byte: Nix has neither a NUL character in
/// strings nor an escape for one.
template <typename Out>
void append_escaped(Out& out, std::string_view s) {
  const char* from = s.data();
  const char* const end = from + s.size();
  const char* stop = find_escape(from, end);
  if constexpr (requires { out.room(size_t{}); }) {
    if (stop == end) {  // the common case, in one piece
      char* p = out.room(s.size() + 2);
      *p++ = DOUBLE_QUOTE;
      Out::copy(p, s.data(), s.size());
      p += s.size();
      *p++ = DOUBLE_QUOTE;
      out.advance_to(p);
      return;
    }
  }
  out.push_back(DOUBLE_QUOTE);
  for (;; stop = find_escape(from, end)) {
    out.append(from, static_cast<size_t>(stop - from));
    if (stop == end) break;
    const char* escaped = escape_of(*stop);
    if (escaped == nullptr) {
      throw std::invalid_argument("nix writer: a string or key holds a NUL byte, which Nix cannot represent");
    }
    out.append(escaped, 2);
    from = stop + 1;
  }
  out.push_back(DOUBLE_QUOTE);
}

/// The quoted, escaped Nix form of `s`; see `append_escaped`.
inline std::string escape_string(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_escaped(out, s);
  return out;
}

}  // namespace str
