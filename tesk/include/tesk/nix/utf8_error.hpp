/// \file
/// Where a string that is not UTF-8 lies in Nix text. Strings are checked
/// only when converting them fails, so this is looked for only then.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/grammar.hpp"
#include "tesk/utf8.hpp"

namespace Tesk::Nix {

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
      if (const std::optional<size_t> bad = utf8::first_invalid(node.getSourceRange(source)))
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
