/// \file
/// Where a string that is not UTF-8 lies in Nix text. Strings are checked
/// only when converting them fails, so this is looked for only then.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/grammar.hpp"

namespace Tesk::Nix {

/// The offset of the first byte of `text` that does not begin a well-formed
/// UTF-8 sequence (no overlong forms, surrogates or code points past
/// U+10FFFF, as Python's strict decoder), or nothing.
inline std::optional<size_t> first_invalid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0u; };
    const unsigned lead = byte(i);
    size_t length = 1;
    unsigned low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead < 0x80) {
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return i;
    }
    if (byte(i + 1) < low || byte(i + 1) > high) return i;
    for (size_t k = 2; k < length; ++k) {
      if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return i;
    }
    i += length;
  }
  return std::nullopt;
}

/// The offset in `source` of the first byte that is not UTF-8 within a
/// string or quoted name; comments and other text may hold any bytes.
/// Parses `source` again, with a parser of its own.
inline std::optional<size_t> invalid_utf8_in_strings(std::string_view source) {
  const ts::Language language = load_nix_language(nullptr);
  const ts::Symbol string = language.getSymbolForName("string", true);
  const ts::Symbol indented_string = language.getSymbolForName("indented_string", true);
  ts::Parser parser(language);
  const ts::Tree tree = parser.parseString(source);
  if (!tree) return std::nullopt;
  ts::Cursor cursor = tree.getRootNode().getCursor();
  for (;;) {
    const ts::Node node = cursor.getCurrentNode();
    if (node.getSymbol() == string || node.getSymbol() == indented_string) {
      const ts::Extent<uint32_t> range = node.getByteRange();
      if (const std::optional<size_t> bad = first_invalid_utf8(node.getSourceRange(source)))
        return range.start + *bad;
    } else if (cursor.gotoFirstChild()) {
      continue;
    }
    while (!cursor.gotoNextSibling()) {
      if (!cursor.gotoParent()) return std::nullopt;
    }
  }
}

}  // namespace Tesk::Nix
