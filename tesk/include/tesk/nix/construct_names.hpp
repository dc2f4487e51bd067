/// \file
/// How a construct of a Nix syntax tree is named in messages, the same to
/// the reader (what strict reading refuses) and to the editor (what a path
/// cannot go through).
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/grammar.hpp"

namespace Tesk::Nix {

/// Whether `node`, a node of a tree of `source`, is written-out data that
/// no path goes into: a number, a boolean, `null`, a string without
/// interpolation, a negation.
inline bool is_scalar(const NixKinds& kinds, std::string_view source, ts::Node node) {
  const ts::Symbol kind = node.getSymbol();
  if (kind == kinds.identifier) return node.getSourceRange(source) == "null";
  return kind == kinds.integer || kind == kinds.floating || kind == kinds.boolean ||
         ((kind == kinds.string || kind == kinds.indented_string) && node.getChildCount() == 0) ||
         kind == kinds.negation;
}

/// `node` as a message names it: a name by its text (`the name 'pkgs'`), an
/// operation by its operator, a list, a set or a scalar as such, anything
/// else by its kind (`'application'`, `'if expression'`).
inline std::string describe_construct(const NixKinds& kinds, std::string_view source, ts::Node node) {
  const ts::Symbol kind = node.getSymbol();
  if (kind == kinds.identifier && node.getSourceRange(source) != "null")
    return "the name '" + std::string(node.getSourceRange(source)) + "'";
  if (kind == kinds.list) return "a list";
  if (kind == kinds.attrset) return "an attribute set";
  if (is_scalar(kinds, source, node))
    return "the scalar " + std::string(node.getSourceRange(source).substr(0, 40));
  if (kind == kinds.select)
    return "the selection '" + std::string(node.getSourceRange(source).substr(0, 60)) + "'";
  if (kind == kinds.binary_operation)
    return "the operation '" + std::string(node.getChildByFieldId(kinds.operator_).getSourceRange(source)) +
           "'";
  std::string type(node.getType());
  std::replace(type.begin(), type.end(), '_', ' ');
  return "'" + type + "'";
}

}  // namespace Tesk::Nix
