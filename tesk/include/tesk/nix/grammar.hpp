/// \file
/// The reader's contract with the Nix grammar library: the node kinds and
/// fields it walks by, and the language itself, loaded once per process.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "tesk/_intern/dlopen_parser.hpp"
#include "tesk/cpp_tree_sitter.hpp"

#ifndef TESK_NIX_PARSER_BAKED_PATH
#error "TESK_NIX_PARSER_BAKED_PATH must name the installed grammar library"
#endif

namespace Tesk::Nix {

/// The grammar's node kinds and fields the reader and the editor walk by,
/// resolved by name once per language so that walks compare 16-bit numbers.
struct NixKinds {
  ts::Symbol identifier, integer, floating, comment, attrset, binding, list, string, indented_string, boolean,
      negation, parenthesized, interpolation, inherit, function, let_in, with_expression, assert_expression,
      application;
  ts::FieldId path, value, expression, body, argument, attribute;

  /// Each kind and field by its name in the grammar.
  static constexpr std::pair<std::string_view, ts::Symbol NixKinds::*> SYMBOLS[] = {
      {"identifier", &NixKinds::identifier},
      {"integer", &NixKinds::integer},
      {"float", &NixKinds::floating},
      {"comment", &NixKinds::comment},
      {"attrset", &NixKinds::attrset},
      {"binding", &NixKinds::binding},
      {"list", &NixKinds::list},
      {"string", &NixKinds::string},
      {"indented_string", &NixKinds::indented_string},
      {"boolean", &NixKinds::boolean},
      {"negation", &NixKinds::negation},
      {"parenthesized", &NixKinds::parenthesized},
      {"interpolation", &NixKinds::interpolation},
      {"inherit", &NixKinds::inherit},
      {"function", &NixKinds::function},
      {"let_in", &NixKinds::let_in},
      {"with_expression", &NixKinds::with_expression},
      {"assert_expression", &NixKinds::assert_expression},
      {"application", &NixKinds::application},
  };
  static constexpr std::pair<std::string_view, ts::FieldId NixKinds::*> FIELDS[] = {
      {"path", &NixKinds::path}, {"value", &NixKinds::value},       {"expression", &NixKinds::expression},
      {"body", &NixKinds::body}, {"argument", &NixKinds::argument}, {"attribute", &NixKinds::attribute},
  };

  /// Throws std::runtime_error naming the first kind or field the grammar lacks.
  static NixKinds resolve(ts::Language language) {
    NixKinds kinds{};
    for (const auto& [name, member] : SYMBOLS) {
      kinds.*member = language.getSymbolForName(name, true);
      if (kinds.*member == 0)
        throw std::runtime_error("nix reader: the grammar has no node kind '" + std::string(name) + "'");
    }
    for (const auto& [name, member] : FIELDS) {
      kinds.*member = language.getFieldIdForName(name);
      if (kinds.*member == 0)
        throw std::runtime_error("nix reader: the grammar has no field '" + std::string(name) + "'");
    }
    return kinds;
  }
};

/// The Nix language, loaded once per process; later calls return it whatever
/// `so_path` they pass. The grammar library is searched in the process, at
/// `so_path` (the caller's idea of where it lies, typically beside the
/// installed package), at the baked path, at `TESK_NIX_PARSER_SO`, and in
/// tesk's libs/ directory; it is never unloaded. Throws std::runtime_error
/// with every path tried when none yields it.
inline ts::Language load_nix_language(const char* so_path) {
  static std::optional<ts::Language> cached_lang;
  if (cached_lang) return *cached_lang;
  const Internal::TSLangFn entry =
      Internal::dlopen_parser_with_recovery("tree_sitter_nix", TESK_NIX_PARSER_BAKED_PATH, so_path, __FILE__);
  // Called through its own type: a call through the loader's untyped
  // function pointer type would be undefined.
  cached_lang.emplace(reinterpret_cast<const TSLanguage* (*)()>(entry)());
  return *cached_lang;
}

}  // namespace Tesk::Nix
