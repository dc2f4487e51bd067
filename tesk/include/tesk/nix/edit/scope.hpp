/// \file
/// Lexical scope as Nix has it: each `let`, `rec` set and function opens a
/// scope whose names the expressions inside see, inner ones shadowing outer
/// ones; `with` never shadows a lexical binding. Two views: the scopes on
/// the way down to a place (`Scopes`, built as a path is followed), and the
/// uses of names in a subtree, each with the scope that binds it
/// (`for_each_use`). Neither recurses: any depth takes no stack.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/edit/names.hpp"
#include "tesk/nix/edit/set_lookup.hpp"

namespace Tesk::Nix::Edit {

/// A chain of scopes, as a tree of frames: each frame points at the one
/// around it, so that places on different branches share their outer frames.
class Scopes {
 public:
  /// A place's scopes: the index of its innermost frame, or `NONE`.
  using Env = uint32_t;
  static constexpr Env NONE = UINT32_MAX;

  /// What a name means at a place.
  struct Binding {
    enum class Kind {
      unbound,    ///< no lexical binding in the document; `with` may provide it
      in_set,     ///< an item of `node`, a `let` or a `rec` set
      formal,     ///< the formal `node` of the function `scope`'s node
      parameter,  ///< a function's parameter (`x:` or `args@`), `node` its name
    };
    Kind kind = Kind::unbound;
    ts::Node node{TSNode{}};
    /// The frame that binds it: the scope the binding's own value sees.
    Env scope = NONE;
    /// For `unbound`: whether a `with` encloses the place.
    bool under_with = false;
  };

  explicit Scopes(const Names& names) : names_(names) {}

  /// The scopes inside `node` for what it holds, from `outer`: a new frame
  /// when `node` opens a scope (a `let`, a `rec` set, a function, `with`),
  /// otherwise `outer`.
  Env enter(ts::Node node, Env outer) {
    const NixKinds& kinds = names_.kinds();
    const ts::Symbol kind = node.getSymbol();
    if (kind == kinds.function || kind == kinds.with_expression || names_.is_recursive_scope(node)) {
      frames_.push_back({node, outer});
      return static_cast<Env>(frames_.size() - 1);
    }
    return outer;
  }

  /// The scopes around the frame `env`'s own node.
  Env outer(Env env) const { return env == NONE ? NONE : frames_[env].outer; }

  /// The node that opened `env`'s innermost frame.
  ts::Node node(Env env) const { return frames_[env].node; }

  /// Whether `env`'s innermost frame is that of `node`.
  bool opened_by(Env env, ts::Node node) const { return env != NONE && frames_[env].node == node; }

  /// What `name` means where the scopes are `env`.
  Binding resolve(Env env, const std::string& name, SetLookup& sets) const {
    const NixKinds& kinds = names_.kinds();
    bool under_with = false;
    for (; env != NONE; env = frames_[env].outer) {
      const ts::Node node = frames_[env].node;
      if (node.getSymbol() == kinds.with_expression) {
        under_with = true;
      } else if (node.getSymbol() == kinds.function) {
        if (std::optional<Binding> bound = in_function(node, name, env)) return *bound;
      } else if (sets.defines(node, name)) {
        return {Binding::Kind::in_set, node, env, false};
      }
    }
    return {Binding::Kind::unbound, ts::Node(TSNode{}), NONE, under_with};
  }

 private:
  struct Frame {
    ts::Node node;
    Env outer;
  };

  std::optional<Binding> in_function(ts::Node function, const std::string& name, Env env) const {
    const NixKinds& kinds = names_.kinds();
    const ts::Node parameter = function.getChildByFieldId(kinds.parameter);
    if (!parameter.isNull() && parameter.getSourceRange(names_.source()) == name)
      return Binding{Binding::Kind::parameter, parameter, env, false};
    for (ts::Node child : ts::Children{function}) {
      if (child.getSymbol() != kinds.formals) continue;
      for (ts::Node formal : ts::Children{child}) {
        if (formal.getSymbol() != kinds.formal) continue;
        if (formal.getChildByFieldId(kinds.name).getSourceRange(names_.source()) == name)
          return Binding{Binding::Kind::formal, formal, env, false};
      }
    }
    return std::nullopt;
  }

  const Names& names_;
  std::vector<Frame> frames_;
};

/// The names that the scope `node` opens binds, when it opens one.
inline std::vector<std::string> names_bound_by(const Names& names, ts::Node node) {
  const NixKinds& kinds = names.kinds();
  std::vector<std::string> bound;
  if (node.getSymbol() == kinds.function) {
    const ts::Node parameter = node.getChildByFieldId(kinds.parameter);
    if (!parameter.isNull()) bound.emplace_back(parameter.getSourceRange(names.source()));
    for (ts::Node child : ts::Children{node}) {
      if (child.getSymbol() != kinds.formals) continue;
      for (ts::Node formal : ts::Children{child})
        if (formal.getSymbol() == kinds.formal)
          bound.emplace_back(formal.getChildByFieldId(kinds.name).getSourceRange(names.source()));
    }
  } else if (names.is_recursive_scope(node)) {
    for (ts::Node item : names.items(node)) {
      if (item.getSymbol() == kinds.inherit) {
        names.for_each_inherited(item, [&](ts::Node, const std::string& name) { bound.push_back(name); });
      } else if (std::optional<std::string> first = names.first_name(item)) {
        bound.push_back(std::move(*first));
      }
    }
  }
  return bound;
}

/// Calls `visit(use, binder, under_with)` for each variable used in the
/// subtree of `root`: `use` is the name as written (a variable, or a name an
/// `inherit` without a source takes), `binder` the node of the innermost
/// scope in the subtree that binds it, or a null node when none does;
/// `under_with` whether the body of a `with` in the subtree holds it (a
/// `with` may provide a name no scope binds).
template <typename Visit>
void for_each_use(const Names& names, ts::Node root, Visit visit) {
  const NixKinds& kinds = names.kinds();
  struct Open {
    uint32_t depth;
    ts::Node node;
    std::vector<std::string> bound;
  };
  std::vector<Open> open;           // the scopes around the cursor, innermost last
  std::vector<ts::Node> ancestors;  // from the root down to the cursor's parent
  std::vector<uint32_t> withs;      // the depths of the bodies of `with`s around the cursor
  const auto binder = [&](const std::string& name, size_t frames) {
    for (size_t i = frames; i-- > 0;)
      if (std::find(open[i].bound.begin(), open[i].bound.end(), name) != open[i].bound.end())
        return open[i].node;
    return ts::Node(TSNode{});
  };
  ts::Cursor cursor = root.getCursor();
  uint32_t depth = 0;
  for (;;) {
    const ts::Node node = cursor.getCurrentNode();
    while (!open.empty() && open.back().depth >= depth) open.pop_back();
    while (!withs.empty() && withs.back() >= depth) withs.pop_back();
    if (!ancestors.empty() && ancestors.back().getSymbol() == kinds.with_expression &&
        cursor.getCurrentFieldId() == kinds.body)
      withs.push_back(depth);
    bool descend = true;
    if (node.getSymbol() == kinds.identifier) {
      descend = false;
      const ts::FieldId field = cursor.getCurrentFieldId();
      const bool in_attrpath = !ancestors.empty() && ancestors.back().getSymbol() == kinds.attribute_path;
      const std::string name(node.getSourceRange(names.source()));
      if (field == kinds.attribute) {
        // `inherit x;` in a `let` or a `rec` set takes `x` from the scope
        // around it; `inherit (e) x;` takes it from `e`, and uses no variable.
        const bool own = !open.empty() && open.back().depth + 2 == depth;
        if (ancestors.back().getChildByFieldId(kinds.source).isNull())
          visit(node, binder(name, open.size() - (own ? 1 : 0)), !withs.empty());
      } else if (!in_attrpath && field != kinds.name && field != kinds.parameter) {
        visit(node, binder(name, open.size()), !withs.empty());
      }
    } else if (node.getSymbol() == kinds.function || names.is_recursive_scope(node)) {
      open.push_back({depth, node, names_bound_by(names, node)});
    }
    if (descend && cursor.gotoFirstChild()) {
      ancestors.push_back(node);
      ++depth;
      continue;
    }
    while (depth == 0 || !cursor.gotoNextSibling()) {
      if (depth == 0 || !cursor.gotoParent()) return;
      --depth;
      ancestors.pop_back();
    }
  }
}

/// Whether `name` is one of the names Nix binds before any file: the
/// constants, `builtins`, the builtins it also binds at the top (`import`,
/// `map`, `toString`, …), and every builtin under its `__` name.
inline bool is_nix_global(std::string_view name) {
  static constexpr std::string_view GLOBALS[] = {
      "abort",        "baseNameOf", "break",    "builtins",       "derivation",   "derivationStrict",
      "dirOf",        "false",      "fetchGit", "fetchMercurial", "fetchTarball", "fromTOML",
      "import",       "isNull",     "map",      "null",           "placeholder",  "removeAttrs",
      "scopedImport", "throw",      "toString", "true",
  };
  // Every builtin is bound under its `__` name too; which exist depends on Nix's version.
  return name.starts_with("__") ||
         std::find(std::begin(GLOBALS), std::end(GLOBALS), name) != std::end(GLOBALS);
}

}  // namespace Tesk::Nix::Edit
