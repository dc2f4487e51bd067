/// \file
/// The names a syntax tree writes without evaluation: attribute names, the
/// names an `inherit` takes, and the items of sets and lists.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/grammar.hpp"
#include "tesk/nix/literals.hpp"

namespace Tesk::Nix::Edit {

/// Reads names out of a tree of `source`; both must outlive it.
class Names {
 public:
  Names(const NixKinds& kinds, std::string_view source) : kinds_(kinds), source_(source) {}

  const NixKinds& kinds() const { return kinds_; }
  std::string_view source() const { return source_; }

  /// An attribute name as written: a name, or a string without interpolation.
  std::optional<std::string> name_of(ts::Node segment) const {
    if (segment.getSymbol() == kinds_.identifier) return std::string(segment.getSourceRange(source_));
    if (segment.getSymbol() == kinds_.string && segment.getChildCount() == 0) {
      const std::string_view quoted = segment.getSourceRange(source_);
      std::string name;
      literals::append_unescaped(name, quoted.substr(1, quoted.size() - 2));
      return name;
    }
    return std::nullopt;
  }

  /// The names of an attribute path, or none when one needs evaluation.
  std::optional<std::vector<std::string>> names_of(ts::Node attrpath) const {
    std::vector<std::string> names;
    for (ts::Node segment : ts::Children{attrpath}) {
      if (!segment.isNamed() || segment.getSymbol() == kinds_.comment) continue;
      std::optional<std::string> name = name_of(segment);
      if (!name) return std::nullopt;
      names.push_back(std::move(*name));
    }
    return names;
  }

  /// The first name of `binding`'s attribute path, when it needs no evaluation.
  std::optional<std::string> first_name(ts::Node binding) const {
    return name_of(binding.getChildByFieldId(kinds_.path).getChild(0));
  }

  /// Calls `visit(node, name)` for each name that `inherit` takes.
  template <typename Visit>
  void for_each_inherited(ts::Node inherit, Visit visit) const {
    ts::Cursor cursor = inherit.getCursor();
    if (!cursor.gotoFirstChild()) return;
    do {
      if (cursor.getCurrentFieldId() != kinds_.attribute) continue;
      if (std::optional<std::string> name = name_of(cursor.getCurrentNode()))
        visit(cursor.getCurrentNode(), *name);
    } while (cursor.gotoNextSibling());
  }

  /// The named children of `container` (a set, a `let`, a list) that are its
  /// items: bindings and inherits, or elements; comments are not.
  std::vector<ts::Node> items(ts::Node container) const {
    std::vector<ts::Node> out;
    const bool bindings = container.getSymbol() != kinds_.list;
    for (ts::Node child : ts::Children{container}) {
      if (!child.isNamed() || child.getSymbol() == kinds_.comment) continue;
      if (bindings && child.getSymbol() != kinds_.binding && child.getSymbol() != kinds_.inherit) continue;
      out.push_back(child);
    }
    return out;
  }

  /// Whether `node` is a `rec { … }` set.
  bool is_rec_set(ts::Node node) const {
    return node.getSymbol() == kinds_.attrset && node.getChildCount() > 0 &&
           node.getChild(0).getSymbol() == kinds_.rec_keyword;
  }

  /// Whether `node` opens a scope of bindings that see each other: a `let`,
  /// a `rec` set, a `let { … }` set.
  bool is_recursive_scope(ts::Node node) const {
    return node.getSymbol() == kinds_.let_in || node.getSymbol() == kinds_.let_attrset || is_rec_set(node);
  }

 private:
  const NixKinds& kinds_;
  std::string_view source_;
};

}  // namespace Tesk::Nix::Edit
