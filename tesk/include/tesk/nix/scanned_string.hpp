/// \file
/// A string's value as the direct reader found it in one scan: its bytes or
/// the body that resolves to them, and its size and widest character, so
/// that a builder can make the string once at its final size and width.
#pragma once

#include <cstddef>
#include <string_view>

#include "tesk/nix/literals.hpp"

namespace Tesk::Nix {

/// Valid UTF-8 without NUL, as the direct reader hands it to a builder. The
/// views point into the source or into the reader's scratch space and live
/// until the reader's next step.
struct ScannedString {
  /// The value's UTF-8 bytes, or when `escaped` the body of a double-quoted
  /// string as written, which `write_to` resolves.
  std::string_view text;
  bool escaped = false;
  /// The value's size in UTF-8 bytes and in characters.
  size_t bytes = 0;
  size_t chars = 0;
  /// The top of the range holding the value's largest character: 0x7F (all
  /// ASCII), 0xFF, 0xFFFF or 0x10FFFF, the widths of a Python str.
  char32_t widest = 0x7F;

  /// A name or other text taken as it stands, all ASCII.
  static ScannedString ascii(std::string_view text) { return {text, false, text.size(), text.size(), 0x7F}; }

  /// The counts of `utf8`, valid UTF-8 taken as it stands.
  static ScannedString measure(std::string_view utf8) {
    ScannedString measured{utf8, false, utf8.size(), 0, 0x7F};
    for (size_t i = 0; i < utf8.size(); ++i) {
      const auto byte = static_cast<unsigned char>(utf8[i]);
      if ((byte & 0xC0) == 0x80) continue;
      ++measured.chars;
      const char32_t widest = byte < 0x80 ? 0x7F : byte <= 0xC3 ? 0xFF : byte < 0xF0 ? 0xFFFF : 0x10FFFF;
      if (widest > measured.widest) measured.widest = widest;
    }
    return measured;
  }

  /// Appends the value's `bytes` bytes to `out` (see `literals::append_unescaped`).
  template <typename Out>
  void write_to(Out& out) const {
    if (escaped) {
      literals::append_unescaped(out, text);
    } else {
      out.append(text);
    }
  }
};

}  // namespace Tesk::Nix
