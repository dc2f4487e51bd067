/// \file
/// What scope forbids an edit: an expression whose variables nothing binds
/// where it would be written, and removing a binding a variable still uses.
/// Either would leave a file that Nix refuses ("undefined variable").
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/edit/errors.hpp"
#include "tesk/nix/edit/finder.hpp"
#include "tesk/nix/edit/items.hpp"
#include "tesk/nix/edit/names.hpp"
#include "tesk/nix/edit/path.hpp"
#include "tesk/nix/edit/scope.hpp"
#include "tesk/nix/value.hpp"

namespace Tesk::Nix::Edit {

/// Refuses (`EditError` at `place`) the Nix text `expression` when it uses
/// a variable that no binding provides where the scopes are `env`, as
/// `finder` found them: Nix refuses such a file as soon as it reads it.
/// `parser` parses the expression alone.
inline void refuse_unbound_variables(Finder& finder, ts::Parser& parser, const Path& path,
                                     std::string_view expression, Scopes::Env env, ts::Node place) {
  const ts::Tree tree = parser.parseString(expression);
  const Names names(finder.names().kinds(), expression);
  std::optional<std::string> unbound;
  for_each_use(names, tree.getRootNode(), [&](ts::Node use, ts::Node binder, bool under_with) {
    if (unbound || !binder.isNull() || under_with) return;
    std::string name(use.getSourceRange(expression));
    if (!finder.binds(env, name)) unbound = std::move(name);
  });
  if (unbound) {
    throw EditError(
        path,
        "the expression uses the variable '" + *unbound + "', which nothing binds where it would be written",
        finder.names().source(), place.getByteRange().start);
  }
}

/// As `refuse_unbound_variables`, for every expression `value` holds, at
/// any depth, itself included: a set of data opens no scope, so each is
/// written where the scopes are `env`.
inline void refuse_unbound_in_value(Finder& finder, ts::Parser& parser, const Path& path,
                                    const NixValue& value, Scopes::Env env, ts::Node place) {
  if (value.is_expression()) {
    refuse_unbound_variables(finder, parser, path, value.as_expression().view().text, env, place);
  } else if (value.is_array()) {
    for (const NixValue& element : value.as_array())
      refuse_unbound_in_value(finder, parser, path, element, env, place);
  } else if (value.is_attrset()) {
    for (const auto& [name, member] : value.as_attrset())
      refuse_unbound_in_value(finder, parser, path, member, env, place);
  }
}

/// Whether an item of `scope` that `is_gone` does not remove defines `name`.
template <typename IsGone>
bool still_defined(Finder& finder, ts::Node scope, const std::string& name, IsGone is_gone) {
  const NixKinds& kinds = finder.names().kinds();
  const SetIndex& index = finder.sets().index_of(scope);
  const std::vector<uint32_t> items = index.named(name);
  return std::any_of(items.begin(), items.end(), [&](uint32_t position) {
    const ts::Node item = SetLookup::item_at(scope, index.items[position]);
    if (item.getSymbol() != kinds.inherit) return !is_gone(item);
    bool kept = false;
    finder.names().for_each_inherited(item, [&](ts::Node inherited, const std::string& taken) {
      kept = kept || (taken == name && !is_gone(inherited));
    });
    return kept;
  });
}

/// Refuses (`EditError` at the use) removing `removed`, items with their
/// containers that `found` named, whose bytes are `gone`, when that removes
/// the last binding of a name in a `let` or a `rec` set, or a formal, that
/// a variable outside `gone` still uses.
inline void refuse_unbinding_used(Finder& finder, const Path& path, const Found& found,
                                  const std::vector<std::pair<ts::Node, ts::Node>>& removed,
                                  const Ranges& gone) {
  const Names& names = finder.names();
  const NixKinds& kinds = names.kinds();
  const std::string_view source = names.source();
  const auto is_gone = [&](ts::Node node) {
    const ts::Extent<uint32_t> range = node.getByteRange();
    return std::any_of(gone.begin(), gone.end(),
                       [&](const auto& g) { return g.first <= range.start && range.end <= g.second; });
  };
  for (const auto& [item, container] : removed) {
    ts::Node scope = container;
    std::vector<std::string> unbound;  // the names the item binds in `scope`
    if (container.getSymbol() == kinds.formals) {
      for (const Found::Site& site : found.sites)
        if (site.item == item) scope = site.container;
      unbound.emplace_back(item.getChildByFieldId(kinds.name).getSourceRange(source));
    } else if (container.getSymbol() == kinds.inherit) {
      for (const Found::Site& site : found.sites)
        if (site.item == item) scope = site.container;
      if (std::optional<std::string> name = names.name_of(item)) unbound.push_back(std::move(*name));
    } else if (item.getSymbol() == kinds.inherit) {
      names.for_each_inherited(item, [&](ts::Node, const std::string& name) { unbound.push_back(name); });
    } else if (item.getSymbol() == kinds.binding) {
      if (std::optional<std::string> name = names.first_name(item)) unbound.push_back(std::move(*name));
    }
    if (!(scope.getSymbol() == kinds.function || names.is_recursive_scope(scope))) continue;
    for (const std::string& name : unbound) {
      if (scope.getSymbol() != kinds.function && still_defined(finder, scope, name, is_gone)) continue;
      std::optional<ts::Node> use;
      for_each_use(names, scope, [&](ts::Node at, ts::Node binder, bool) {
        if (!use && binder == scope && at.getSourceRange(source) == name && !is_gone(at)) use = at;
      });
      if (use) {
        throw EditError(path, "'" + name + "' is still used here; change that use first", source,
                        use->getByteRange().start);
      }
    }
  }
}

}  // namespace Tesk::Nix::Edit
