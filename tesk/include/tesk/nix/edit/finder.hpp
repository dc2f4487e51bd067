/// \file
/// Finding what a path names in a Nix syntax tree. Values are seen through
/// what wraps data in real files: parentheses, a function's body, the body
/// of `let … in`, `with …;` and `assert …;`, and a call whose last argument
/// is an attribute set (`mkDerivation rec { … }`, `mkDerivation (a: { … })`)
/// or a name that can be followed. Names are followed as Nix resolves them
/// (see scope.hpp): a variable to its binding, a formal to its default,
/// `inherit` to the binding it takes, a selection to the binding it
/// selects, and `l // r` to `r`, or to `l` where `r` does not define the
/// name. An attribute set may be spread over several bindings
/// (`a = { b = 1; };` and `a.c = 2;`), so a path may name several places.
/// Followed the same way, the names a set at a path defines can be listed.
/// The search keeps its own stack: any depth takes no stack of the caller's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/construct_names.hpp"
#include "tesk/nix/edit/names.hpp"
#include "tesk/nix/edit/path.hpp"
#include "tesk/nix/edit/scope.hpp"
#include "tesk/nix/edit/set_index.hpp"
#include "tesk/nix/edit/set_lookup.hpp"
#include "tesk/nix/grammar.hpp"

namespace Tesk::Nix::Edit {

/// What a path names, and where it would go if it named nothing.
struct Found {
  /// A place whose value is the path's value. `value` is the value an edit
  /// changes: that of a binding whose whole attribute path is the rest of
  /// the path, a list element, a formal's default, or the document's value;
  /// reached through the names followed. `item` is what deleting the path
  /// removes, in `container`: a binding or an `inherit` of a set or a `let`,
  /// a list element, a formal of a function; null for the document's value.
  /// A name that an `inherit` takes is `item`, with `inherit` its inherit.
  /// `env` is the scopes where `value` is written.
  struct Site {
    ts::Node value, item, container;
    ts::Node inherit{TSNode{}};
    Scopes::Env env = Scopes::NONE;
  };
  /// A binding whose longer attribute path defines members of the path's
  /// value (`a.b = 1;` for `a`); its first `covered` names are the path's.
  struct Member {
    ts::Node binding, container;
    size_t covered;
  };
  /// Why the path cannot be followed: an attribute name that needs
  /// evaluation, or a value that is not written out (a variable no binding
  /// of the document binds, a function's argument, `//` with a right side
  /// that is no set, `if`, a call). `is_target` when it stands for the
  /// path's value itself rather than for a step on the way.
  struct Obstacle {
    ts::Node node;
    std::string what;
    bool is_target;
  };

  std::vector<Site> sites;
  std::vector<Member> members;
  std::optional<Obstacle> obstacle;
  /// Where the path runs into a value of the wrong kind (a name into a list
  /// or a scalar, an index into a set), with what that value is.
  std::optional<Obstacle> mismatch;
  /// Whether the path ends at a list index out of range.
  bool index_missing = false;

  /// For `list_names`: the names the value at the path defines, in the
  /// order searched, a name defined twice (`a.b = 1; a.c = 2;` for the
  /// value that holds `a`) as often; `listed` when a set there was reached.
  std::vector<std::string> names;
  bool listed = false;

  /// The deepest attribute set literal on the path, how many segments lead
  /// to it, and the binding in it after which a binding for the rest goes:
  /// the last one that shares the most names with the rest, if any does.
  /// `scope_env` is the scopes inside that set.
  ts::Node scope{TSNode{}};
  size_t consumed = 0;
  std::optional<ts::Node> after;
  Scopes::Env scope_env = Scopes::NONE;

  bool empty() const { return sites.empty() && members.empty() && !listed; }
};

class Finder {
 public:
  /// Names followed on one search at most: names that refer to each other
  /// in a loop (`let a = a; in a`) stop there.
  static constexpr size_t MAX_FOLLOWED = 1000;

  /// Finds paths in a tree of `source`, keeping the indexes of the sets it
  /// goes through in `indexes`, which must describe that tree. Scopes found
  /// live as long as the finder.
  Finder(const NixKinds& kinds, std::string_view source, SetIndexes& indexes)
      : names_(kinds, source), sets_(names_, indexes), scopes_(names_) {}

  Finder(const Finder&) = delete;
  Finder& operator=(const Finder&) = delete;

  /// What `path` names below `root`, the document's value. A path whose
  /// first name the value does not define, but a binding in scope at the
  /// value does (a `let` around it, a formal with a default), names that
  /// binding, unless not `own_names`.
  Found find(ts::Node root, const Path& path, bool own_names = true) {
    found_ = Found{};
    trails_.clear();
    followed_ = 0;
    first_defined_ = false;
    const Trail& whole = trails_.emplace_back(Trail{path, 0, 0, ts::Node(TSNode{})});
    const auto [value, env] = unwrap(root, Scopes::NONE);
    if (path.empty()) {
      arrive(value, Place{}, env, whole);
    } else {
      tasks_.push_back({root, Scopes::NONE, &whole, 0, std::nullopt, false});
    }
    run();
    const auto* first = path.empty() ? nullptr : std::get_if<std::string>(&path.front());
    // Where the value is no set, or a set that does not define the name, the name may be a `let`'s.
    if (own_names && first && found_.empty() && !found_.obstacle && !found_.index_missing &&
        !first_defined_) {
      const Scopes::Binding binding = scopes_.resolve(env, *first, sets_);
      if (binding.kind == Scopes::Binding::Kind::in_set) {
        found_ = Found{};
        tasks_.push_back({binding.node, binding.scope, &whole, 0, std::nullopt, true});
        run();
      } else if (binding.kind == Scopes::Binding::Kind::formal && has_default(binding.node)) {
        found_ = Found{};
        follow_formal(binding, whole, 1, std::nullopt);
        run();
      }
    }
    return found_;
  }

  /// The names the value at `path` below `root` defines, found as `find`
  /// finds the path and the members of its value: the value's bindings
  /// (the first name of a dotted one), the names its `inherit`s take, those
  /// of each set it is spread over, and of both sides of `l // r`. In
  /// `names` and `listed`; where they cannot be known, an `obstacle` (a
  /// name that needs evaluation, a side of `//` out of sight) or a
  /// `mismatch` (the value is a list or a scalar; then `is_target`).
  Found list_names(ts::Node root, const Path& path) {
    Path every = path;
    every.emplace_back(std::string());  // stands for every name, never compared
    listing_ = true;
    Found found = find(root, every, !path.empty());
    listing_ = false;
    return found;
  }

  /// `node` seen through parentheses, function bodies, `let … in`, `with`,
  /// `assert`, and a call whose argument is (so seen) an attribute set.
  ts::Node unwrap(ts::Node node) { return unwrap(node, Scopes::NONE).first; }

  /// Whether `name` is bound where the scopes are `env`: by a binding of the
  /// document, an enclosing `with` (which may provide any name), or Nix itself.
  bool binds(Scopes::Env env, const std::string& name) {
    if (is_nix_global(name)) return true;
    const Scopes::Binding binding = scopes_.resolve(env, name, sets_);
    return binding.kind != Scopes::Binding::Kind::unbound || binding.under_with;
  }

  const Names& names() const { return names_; }
  SetLookup& sets() { return sets_; }

 private:
  /// A path being searched: the asked path, or one a followed name made
  /// (`srcs.x86_64-linux` and the rest of the asked path, for `srcs.x86_64-linux`
  /// met on the way). Segments from `real_from` on are the asked path's, from
  /// segment `at + offset` of it; `from` is the name that made it.
  struct Trail {
    Path segments;
    ptrdiff_t offset;
    size_t real_from;
    ts::Node from;
  };
  /// Where a site found at the end of a followed name is deleted: the
  /// binding, inherit or element the asked path named.
  struct Place {
    ts::Node item{TSNode{}}, container{TSNode{}}, inherit{TSNode{}};
  };
  /// Segments `at`… of `trail` to be looked for in `node`; `in_scope` when
  /// `node` is a `let` or `rec` set searched as a scope, not as a value.
  /// When listing, `is_name` marks `node` as a name of an attribute path
  /// that is one of the names listed, taken in its turn to keep their order.
  struct Task {
    ts::Node node;
    Scopes::Env env;
    const Trail* trail;
    size_t at;
    std::optional<Place> place;
    bool in_scope;
    bool is_name = false;
  };

  /// Where the asked path ends in `trail`: when listing, its last segment
  /// stands for the names listed, beyond the path's end.
  size_t end_of(const Trail& trail) const { return trail.segments.size() - (listing_ ? 1 : 0); }

  void run() {
    while (!tasks_.empty() && !found_.obstacle) {
      const Task task = tasks_.back();
      tasks_.pop_back();
      search(task);
    }
    tasks_.clear();
  }

  /// `node` seen as `unwrap` sees it, with the scopes inside: those of the
  /// `let`s, functions and `with`s gone through, and of a `rec` set reached.
  std::pair<ts::Node, Scopes::Env> unwrap(ts::Node node, Scopes::Env env) {
    const NixKinds& kinds = names_.kinds();
    std::optional<ts::Node> call;  // the outermost, which is the value unless a set ends the chain
    for (;;) {
      const ts::Symbol kind = node.getSymbol();
      if (kind == kinds.parenthesized) {
        node = node.getChildByFieldId(kinds.expression);
      } else if (kind == kinds.function || kind == kinds.let_in || kind == kinds.with_expression ||
                 kind == kinds.assert_expression) {
        env = scopes_.enter(node, env);
        node = node.getChildByFieldId(kinds.body);
      } else if (kind == kinds.application) {
        if (!call) call = node;
        node = node.getChildByFieldId(kinds.argument);
      } else if (kind == kinds.attrset) {
        return {node, scopes_.enter(node, env)};
      } else {
        return {call ? *call : node, env};
      }
    }
  }

  /// The last argument of the call `call`, seen through parentheses.
  ts::Node last_argument(ts::Node call) const {
    const NixKinds& kinds = names_.kinds();
    ts::Node node = call;
    while (node.getSymbol() == kinds.application || node.getSymbol() == kinds.parenthesized)
      node =
          node.getChildByFieldId(node.getSymbol() == kinds.application ? kinds.argument : kinds.expression);
    return node;
  }

  ts::Node without_parentheses(ts::Node node) const {
    while (node.getSymbol() == names_.kinds().parenthesized)
      node = node.getChildByFieldId(names_.kinds().expression);
    return node;
  }

  /// Whether `node` names a place of the document: a variable bound by a
  /// binding or a formal with a default, or a selection (without `or`) from
  /// such a name or from a written-out set.
  bool followable(ts::Node node, Scopes::Env env) {
    const NixKinds& kinds = names_.kinds();
    for (;;) {
      node = without_parentheses(node);
      if (node.getSymbol() == kinds.attrset) return true;
      if (node.getSymbol() == kinds.select) {
        if (!node.getChildByFieldId(kinds.default_value).isNull()) return false;
        node = node.getChildByFieldId(kinds.expression);
        continue;
      }
      if (node.getSymbol() != kinds.identifier) return false;
      const Scopes::Binding binding =
          scopes_.resolve(env, std::string(node.getSourceRange(names_.source())), sets_);
      return binding.kind == Scopes::Binding::Kind::in_set ||
             (binding.kind == Scopes::Binding::Kind::formal && has_default(binding.node));
    }
  }

  bool has_default(ts::Node formal) const {
    return !formal.getChildByFieldId(names_.kinds().default_value).isNull();
  }

  void block(ts::Node node, std::string what, bool is_target) {
    found_.obstacle = Found::Obstacle{node, std::move(what), is_target};
  }

  /// Records that the path, at segment `at`, runs into `node`.
  void blocked_by(ts::Node node, const Trail& trail, size_t at) {
    Found::Obstacle obstacle{node, describe_construct(names_.kinds(), names_.source(), node),
                             at == end_of(trail)};
    const ts::Symbol kind = node.getSymbol();
    if (is_scalar(names_.kinds(), names_.source(), node) || kind == names_.kinds().attrset ||
        kind == names_.kinds().list) {
      found_.mismatch = std::move(obstacle);
    } else {
      obstacle.what += ", which cannot be followed";
      found_.obstacle = std::move(obstacle);
    }
  }

  /// The value at the end of a path: followed further when it is a name of
  /// the document, otherwise a site. `place` says what deleting it removes.
  void arrive(ts::Node value, const Place& place, Scopes::Env env, const Trail& trail) {
    const ts::Node inner = without_parentheses(value);
    const NixKinds& kinds = names_.kinds();
    if ((inner.getSymbol() == kinds.identifier || inner.getSymbol() == kinds.select) &&
        followable(inner, env))
      return follow(inner, env, trail, trail.segments.size(), place);
    found_.sites.push_back({value, place.item, place.container, place.inherit, env});
  }

  /// Follows the variable or selection `node` with segments `at`… of `trail` after it.
  void follow(ts::Node node, Scopes::Env env, const Trail& trail, size_t at, std::optional<Place> place) {
    if (++followed_ > MAX_FOLLOWED)
      return block(node, "a chain of more than 1000 names, which is not followed (a loop?)", false);
    const NixKinds& kinds = names_.kinds();
    if (node.getSymbol() == kinds.select) {
      if (!node.getChildByFieldId(kinds.default_value).isNull())
        return block(node, "a selection with 'or', which cannot be followed", at == end_of(trail));
      const std::optional<std::vector<std::string>> selected =
          names_.names_of(node.getChildByFieldId(kinds.attrpath));
      if (!selected)
        return block(node.getChildByFieldId(kinds.attrpath), "an attribute name that needs evaluation",
                     false);
      Path segments(selected->begin(), selected->end());
      const Trail& made = extend(trail, at, std::move(segments), node);
      tasks_.push_back({node.getChildByFieldId(kinds.expression), env, &made, 0, place, false});
      return;
    }
    const std::string name(node.getSourceRange(names_.source()));
    const Scopes::Binding binding = scopes_.resolve(env, name, sets_);
    using Kind = Scopes::Binding::Kind;
    if (binding.kind == Kind::in_set) {
      const Trail& made = extend(trail, at, Path{name}, node);
      tasks_.push_back({binding.node, binding.scope, &made, 0, place, true});
    } else if (binding.kind == Kind::formal && has_default(binding.node)) {
      follow_formal(binding, trail, at, place);
    } else if (binding.kind == Kind::formal || binding.kind == Kind::parameter) {
      block(node,
            "the function argument '" + name + "'" +
                (binding.kind == Kind::formal ? ", which has no default" : ", which cannot be followed"),
            at == end_of(trail));
    } else {
      block(node, describe_construct(names_.kinds(), names_.source(), node) + ", which cannot be followed",
            at == end_of(trail));
    }
  }

  /// Goes on with segments `at`… of `trail` in the default of the formal `binding`.
  void follow_formal(const Scopes::Binding& binding, const Trail& trail, size_t at,
                     std::optional<Place> place) {
    const ts::Node value = binding.node.getChildByFieldId(names_.kinds().default_value);
    if (at == trail.segments.size())
      return arrive(value,
                    place.value_or(Place{binding.node, scopes_.node(binding.scope), ts::Node(TSNode{})}),
                    binding.scope, trail);
    tasks_.push_back({value, binding.scope, &trail, at, place, false});
  }

  /// A trail of `head`, then segments `at`… of `trail`; `from` made it.
  const Trail& extend(const Trail& trail, size_t at, Path head, ts::Node from) {
    const size_t added = head.size();
    head.insert(head.end(), trail.segments.begin() + static_cast<ptrdiff_t>(at), trail.segments.end());
    const size_t real_from = std::max(added, trail.real_from > at ? trail.real_from - at + added : added);
    // Within what a followed name made, the name that made it is the one to blame.
    if (at < trail.real_from) from = trail.from;
    return trails_.emplace_back(
        Trail{std::move(head), trail.offset + static_cast<ptrdiff_t>(at) - static_cast<ptrdiff_t>(added),
              real_from, from});
  }

  void search(const Task& task) {
    const NixKinds& kinds = names_.kinds();
    const Trail& trail = *task.trail;
    if (task.is_name) {
      found_.listed = true;
      found_.names.push_back(*names_.name_of(task.node));
      return;
    }
    auto [node, env] = task.in_scope ? std::pair{task.node, task.env} : unwrap(task.node, task.env);
    const ts::Symbol kind = node.getSymbol();
    if (kind == kinds.application) {
      // `fetchurl srcs.x86_64-linux`: the value is taken for the argument's.
      const ts::Node argument = last_argument(node);
      const ts::Symbol argument_kind = argument.getSymbol();
      if ((argument_kind != kinds.identifier && argument_kind != kinds.select &&
           argument_kind != kinds.binary_operation) ||
          (argument_kind != kinds.binary_operation && !followable(argument, env)))
        return blocked_by(node, trail, task.at);
      node = argument;
    }
    if (node.getSymbol() == kinds.identifier || node.getSymbol() == kinds.select)
      return follow(node, env, trail, task.at, task.place);
    const PathSegment& segment = trail.segments[task.at];
    if (const auto* index = std::get_if<int64_t>(&segment)) {
      if (node.getSymbol() != kinds.list) return blocked_by(node, trail, task.at);
      return search_list(node, env, *index, task);
    }
    if (node.getSymbol() == kinds.binary_operation && is_update(node)) return search_update(node, env, task);
    if (node.getSymbol() != kinds.attrset && !task.in_scope) return blocked_by(node, trail, task.at);
    search_set(node, env, task);
  }

  bool is_update(ts::Node operation) const {
    return operation.getChildByFieldId(names_.kinds().operator_).getSymbol() ==
           names_.kinds().update_operator;
  }

  void search_list(ts::Node list, Scopes::Env env, int64_t index, const Task& task) {
    const Trail& trail = *task.trail;
    const std::vector<ts::Node> elements = names_.items(list);
    const auto size = static_cast<int64_t>(elements.size());
    const int64_t i = index < 0 ? index + size : index;
    if (i < 0 || i >= size) {
      found_.index_missing = task.at + 1 == end_of(trail);
      if (!found_.index_missing) found_.mismatch = Found::Obstacle{list, "a list too short", false};
      return;
    }
    const ts::Node element = elements[static_cast<size_t>(i)];
    if (task.at + 1 == trail.segments.size())
      return arrive(element, task.place.value_or(Place{element, list, ts::Node(TSNode{})}), env, trail);
    tasks_.push_back({element, env, &trail, task.at + 1, task.place, false});
  }

  /// `l // r`: the name in `r` where `r`, a written-out set, defines it,
  /// otherwise in `l`.
  void search_update(ts::Node operation, Scopes::Env env, const Task& task) {
    const NixKinds& kinds = names_.kinds();
    if (listing_ && task.at == end_of(*task.trail)) return list_update(operation, env, task);
    const ts::Node right = operation.getChildByFieldId(kinds.right);
    const std::optional<std::pair<ts::Node, Scopes::Env>> seen = written_set(right, env);
    if (!seen) {
      const ts::Node shown = without_parentheses(right);
      return block(shown,
                   describe_construct(names_.kinds(), names_.source(), shown) +
                       " on the right of '//', which cannot be followed",
                   false);
    }
    const std::string& name = std::get<std::string>(task.trail->segments[task.at]);
    const SetIndex& index = sets_.index_of(seen->first);
    if (!index.defines(name) && !index.first_evaluated)
      tasks_.push_back(
          {operation.getChildByFieldId(kinds.left), env, task.trail, task.at, task.place, false});
    // Searched first, `r` is where a new binding goes, at the same depth.
    tasks_.push_back({seen->first, seen->second, task.trail, task.at, task.place, false});
  }

  /// Lists the names of both sides of `l // r`, those of `l` first.
  void list_update(ts::Node operation, Scopes::Env env, const Task& task) {
    const NixKinds& kinds = names_.kinds();
    const ts::Node left = operation.getChildByFieldId(kinds.left);
    const ts::Node right = operation.getChildByFieldId(kinds.right);
    for (const auto& [side, where] : {std::pair{left, "left"}, std::pair{right, "right"}}) {
      if (leads_to_names(side, env)) continue;
      const ts::Node shown = without_parentheses(side);
      return block(shown,
                   describe_construct(names_.kinds(), names_.source(), shown) + " on the " + where +
                       " of '//', which cannot be followed",
                   false);
    }
    tasks_.push_back({right, env, task.trail, task.at, task.place, false});
    tasks_.push_back({left, env, task.trail, task.at, task.place, false});
  }

  /// Whether a search for names goes on into `node` rather than stopping
  /// there: seen as `unwrap` sees it, a set, `//`, a call on a name of the
  /// document or on `//`, or such a name itself.
  bool leads_to_names(ts::Node node, Scopes::Env env) {
    const NixKinds& kinds = names_.kinds();
    auto [inner, inner_env] = unwrap(node, env);
    if (inner.getSymbol() == kinds.application) inner = last_argument(inner);
    if (inner.getSymbol() == kinds.attrset) return true;
    if (inner.getSymbol() == kinds.binary_operation) return is_update(inner);
    return (inner.getSymbol() == kinds.identifier || inner.getSymbol() == kinds.select) &&
           followable(inner, inner_env);
  }

  /// The written-out set that `node` is, seen as `unwrap` sees it and
  /// through names that each lead to one binding (a variable, a default, a
  /// selection), with the scopes inside it; none when it is no such set.
  std::optional<std::pair<ts::Node, Scopes::Env>> written_set(ts::Node node, Scopes::Env env) {
    const NixKinds& kinds = names_.kinds();
    std::vector<std::string> selected;  // names still to select, the next one last
    for (size_t followed = 0; followed < MAX_FOLLOWED; ++followed) {
      auto [inner, inner_env] = unwrap(node, env);
      env = inner_env;
      if (inner.getSymbol() == kinds.select) {
        const std::optional<std::vector<std::string>> names =
            names_.names_of(inner.getChildByFieldId(kinds.attrpath));
        if (!names || !inner.getChildByFieldId(kinds.default_value).isNull()) return std::nullopt;
        selected.insert(selected.end(), names->rbegin(), names->rend());
        node = inner.getChildByFieldId(kinds.expression);
        continue;
      }
      std::optional<ts::Node> value;
      if (inner.getSymbol() == kinds.attrset) {
        if (selected.empty()) return std::pair{inner, env};
        value = only_value(inner, selected.back());
        selected.pop_back();
      } else if (inner.getSymbol() == kinds.identifier) {
        const std::string name(inner.getSourceRange(names_.source()));
        const Scopes::Binding binding = scopes_.resolve(env, name, sets_);
        env = binding.scope;
        if (binding.kind == Scopes::Binding::Kind::in_set) {
          value = only_value(binding.node, name);
        } else if (binding.kind == Scopes::Binding::Kind::formal && has_default(binding.node)) {
          value = binding.node.getChildByFieldId(kinds.default_value);
        }
      }
      if (!value) return std::nullopt;
      node = *value;
    }
    return std::nullopt;
  }

  /// The value of the one binding of `set` (a set or a `let`) whose whole
  /// attribute path is `name`, when no other item concerns the name.
  std::optional<ts::Node> only_value(ts::Node set, const std::string& name) {
    const SetIndex& index = sets_.index_of(set);
    const std::vector<uint32_t> items = index.named(name);
    if (items.size() != 1) return std::nullopt;
    const ts::Node item = SetLookup::item_at(set, index.items[items.front()]);
    if (item.getSymbol() != names_.kinds().binding) return std::nullopt;
    const std::optional<std::vector<std::string>> path =
        names_.names_of(item.getChildByFieldId(names_.kinds().path));
    if (!path || path->size() != 1) return std::nullopt;
    return item.getChildByFieldId(names_.kinds().value);
  }

  /// How many names `names` shares with the asked path in `trail` from segment `at`.
  size_t shared(const std::vector<std::string>& names, const Trail& trail, size_t at) const {
    size_t count = 0;
    while (count < names.size() && at + count < end_of(trail)) {
      const auto* name = std::get_if<std::string>(&trail.segments[at + count]);
      if (!name || *name != names[count]) break;
      ++count;
    }
    return count;
  }

  void search_set(ts::Node set, Scopes::Env env, const Task& task) {
    const NixKinds& kinds = names_.kinds();
    const Trail& trail = *task.trail;
    const size_t at = task.at;
    const bool as_value = set.getSymbol() == kinds.attrset && !task.in_scope;
    if (listing_ && at == end_of(trail)) return list_set(set);
    if (as_value && at >= trail.real_from) {
      const size_t asked = static_cast<size_t>(static_cast<ptrdiff_t>(at) + trail.offset);
      if (found_.scope.isNull() || asked > found_.consumed) {
        found_.scope = set;
        found_.consumed = asked;
        found_.after.reset();
        found_.scope_env = env;
      }
    }
    const std::string& name = std::get<std::string>(trail.segments[at]);
    const size_t rest = end_of(trail) - at;
    size_t most_shared = 0;
    const SetIndex& index = sets_.index_of(set);
    const std::vector<uint32_t> candidates = index.named(name);
    if (&trail == &trails_.front() && at == 0 && !candidates.empty()) first_defined_ = true;
    if (candidates.empty()) {
      // A name computed at run time may be the one looked for.
      if (index.first_evaluated && found_.empty()) {
        const ts::Node binding = SetLookup::item_at(set, index.items[*index.first_evaluated]);
        block(binding.getChild(0), "an attribute name that needs evaluation", false);
      } else if (at < trail.real_from) {
        block(trail.from,
              describe_construct(names_.kinds(), names_.source(), trail.from) +
                  ", which names nothing the document defines",
              false);
      }
      return;
    }
    // The scopes outside a `let` or `rec` set, where what it inherits comes from.
    const Scopes::Env outside = scopes_.opened_by(env, set) ? scopes_.outer(env) : env;
    std::vector<Task> deeper;
    for (const uint32_t position : candidates) {
      const ts::Node item = SetLookup::item_at(set, index.items[position]);
      if (item.getSymbol() == kinds.inherit) {
        bool taken = false;
        names_.for_each_inherited(item, [&](ts::Node inherited, const std::string& inherited_name) {
          if (inherited_name != name || taken) return;
          taken = true;
          follow_inherited(item, inherited, set, env, outside, task);
        });
        break;
      }
      const std::optional<std::vector<std::string>> names =
          names_.names_of(item.getChildByFieldId(kinds.path));
      if (!names) return block(item.getChild(0), "an attribute name that needs evaluation", false);
      const size_t common = shared(*names, trail, at);
      if (found_.scope == set && common >= most_shared) {
        most_shared = common;
        found_.after = item;
      }
      const ts::Node value = item.getChildByFieldId(kinds.value);
      if (listing_ && common == rest) {
        // The names are the value's own, or the next name of a longer binding (`a.c = 2;` for `a`).
        if (common == names->size()) {
          deeper.push_back({value, env, &trail, at + common, task.place, false});
        } else {
          deeper.push_back({name_segment(item, common), env, &trail, at + common, task.place, false, true});
        }
      } else if (common == names->size() && common == rest) {
        arrive(value, task.place.value_or(Place{item, set, ts::Node(TSNode{})}), env, trail);
      } else if (common == rest) {
        found_.members.push_back({item, set, common});
      } else if (common == names->size()) {
        deeper.push_back({value, env, &trail, at + common, task.place, false});
      }
    }
    // Searched in the order of the text, as one search after the other.
    tasks_.insert(tasks_.end(), deeper.rbegin(), deeper.rend());
  }

  /// Lists the names that `set` defines, in the order of its items.
  void list_set(ts::Node set) {
    const NixKinds& kinds = names_.kinds();
    found_.listed = true;
    for (const ts::Node item : names_.items(set)) {
      if (item.getSymbol() == kinds.inherit) {
        names_.for_each_inherited(item,
                                  [&](ts::Node, const std::string& name) { found_.names.push_back(name); });
        continue;
      }
      std::optional<std::string> first = names_.first_name(item);
      if (!first)
        return block(item.getChild(0),
                     "an attribute name that needs evaluation, so the names of the set cannot be known",
                     false);
      found_.names.push_back(std::move(*first));
    }
  }

  /// The name at position `number` of the attribute path of `binding`.
  ts::Node name_segment(ts::Node binding, size_t number) const {
    for (ts::Node segment : ts::Children{binding.getChildByFieldId(names_.kinds().path)}) {
      if (!segment.isNamed() || segment.getSymbol() == names_.kinds().comment) continue;
      if (number-- == 0) return segment;
    }
    return ts::Node(TSNode{});
  }

  /// Follows `inherited`, a name that `inherit` in `set` takes, with the rest
  /// of the task's path after it; `outside` is where a plain `inherit x;` looks.
  void follow_inherited(ts::Node inherit, ts::Node inherited, ts::Node set, Scopes::Env env,
                        Scopes::Env outside, const Task& task) {
    const NixKinds& kinds = names_.kinds();
    const Trail& trail = *task.trail;
    const bool at_end = task.at + 1 == end_of(trail);
    const ts::Node source = inherit.getChildByFieldId(kinds.source);
    const std::string name(inherited.getSourceRange(names_.source()));
    const bool can_follow = source.isNull() ? followable(inherited, outside) : followable(source, env);
    if (!can_follow) {
      std::string what = "the inherited name '" + std::string(*names_.name_of(inherited)) + "'";
      if (!source.isNull())
        what += " (from " + describe_construct(names_.kinds(), names_.source(), without_parentheses(source)) +
                ")";
      return block(inherited, what + ", which cannot be followed", at_end);
    }
    std::optional<Place> place = task.place;
    if (at_end && !place) place = Place{inherited, set, inherit};
    if (source.isNull()) return follow(inherited, outside, trail, task.at + 1, place);
    const Trail& made = extend(trail, task.at + 1, Path{*names_.name_of(inherited)}, inherited);
    tasks_.push_back({source, env, &made, 0, place, false});
  }

  Names names_;
  SetLookup sets_;
  Scopes scopes_;
  std::deque<Trail> trails_;  // a deque, so that tasks point at trails while more are made
  std::vector<Task> tasks_;   // the search's own stack
  size_t followed_ = 0;
  bool first_defined_ = false;  // whether the document's value defines the path's first name
  bool listing_ = false;        // whether `list_names` is searching
  Found found_;
};

}  // namespace Tesk::Nix::Edit
