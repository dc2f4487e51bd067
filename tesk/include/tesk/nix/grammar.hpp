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
      application, select, binary_operation, formals, formal, let_attrset, if_expression, path_literal,
      search_path, uri, attribute_path;
  /// Anonymous tokens: the `rec` keyword, the `//` operator, brackets.
  ts::Symbol rec_keyword, update_operator, open_brace, close_brace, open_bracket, close_bracket;
  ts::FieldId path, value, expression, body, argument, attribute, attrpath, default_value, name, parameter,
      source, operator_, left, right, function_;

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
      {"select", &NixKinds::select},
      {"binary_operation", &NixKinds::binary_operation},
      {"formals", &NixKinds::formals},
      {"formal", &NixKinds::formal},
      {"let_attrset", &NixKinds::let_attrset},
      {"if_expression", &NixKinds::if_expression},
      {"path", &NixKinds::path_literal},
      {"search_path", &NixKinds::search_path},
      {"uri", &NixKinds::uri},
      {"attrpath", &NixKinds::attribute_path},
  };
  static constexpr std::pair<std::string_view, ts::Symbol NixKinds::*> TOKENS[] = {
      {"rec", &NixKinds::rec_keyword}, {"//", &NixKinds::update_operator}, {"{", &NixKinds::open_brace},
      {"}", &NixKinds::close_brace},   {"[", &NixKinds::open_bracket},     {"]", &NixKinds::close_bracket},
  };
  static constexpr std::pair<std::string_view, ts::FieldId NixKinds::*> FIELDS[] = {
      {"path", &NixKinds::path},
      {"value", &NixKinds::value},
      {"expression", &NixKinds::expression},
      {"body", &NixKinds::body},
      {"argument", &NixKinds::argument},
      {"attribute", &NixKinds::attribute},
      {"attrpath", &NixKinds::attrpath},
      {"default", &NixKinds::default_value},
      {"name", &NixKinds::name},
      {"parameter", &NixKinds::parameter},
      {"source", &NixKinds::source},
      {"operator", &NixKinds::operator_},
      {"left", &NixKinds::left},
      {"right", &NixKinds::right},
      {"function", &NixKinds::function_},
  };

  /// Throws std::runtime_error naming the first kind or field the grammar lacks.
  static NixKinds resolve(ts::Language language) {
    NixKinds kinds{};
    for (const auto& [name, member] : SYMBOLS) {
      kinds.*member = language.getSymbolForName(name, true);
      if (kinds.*member == 0)
        throw std::runtime_error("nix reader: the grammar has no node kind '" + std::string(name) + "'");
    }
    for (const auto& [name, member] : TOKENS) {
      kinds.*member = language.getSymbolForName(name, false);
      if (kinds.*member == 0)
        throw std::runtime_error("nix reader: the grammar has no token '" + std::string(name) + "'");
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
