/// \file
/// Finding what a path names in a Nix syntax tree. Values are seen through
/// what wraps data in real files: parentheses, a function's body, the body
/// of `let … in`, `with …;` and `assert …;`, and a call whose last argument
/// is an attribute set (`mkDerivation rec { … }`, `mkDerivation (a: { … })`).
/// An attribute set may be spread over several bindings (`a = { b = 1; };`
/// and `a.c = 2;`), so a path may name several places at once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/edit/path.hpp"
#include "tesk/nix/edit/set_index.hpp"
#include "tesk/nix/grammar.hpp"
#include "tesk/nix/literals.hpp"

namespace Tesk::Nix::Edit {

/// What a path names, and where it would go if it named nothing.
struct Found {
  /// A place whose value is the path's value: the value of a binding whose
  /// whole attribute path is the rest of the path, a list element, or the
  /// document's value. `item` is what removing it removes (the binding, the
  /// element), `container` the set or list that holds it (null for the
  /// document's value).
  struct Site {
    ts::Node value, item, container;
  };
  /// A binding whose longer attribute path defines members of the path's
  /// value (`a.b = 1;` for `a`); its first `covered` names are the path's.
  struct Member {
    ts::Node binding, container;
    size_t covered;
  };
  /// Why the path cannot be followed: an inherited name, an attribute name
  /// that needs evaluation, or a value that is not written out (a variable,
  /// `//`, `if`, a call). `is_target` when it stands for the path's value
  /// itself rather than for a step on the way.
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

  /// The deepest attribute set literal on the path, how many segments lead
  /// to it, and the binding in it after which a binding for the rest goes:
  /// the last one that shares the most names with the rest, if any does.
  ts::Node scope{TSNode{}};
  size_t consumed = 0;
  std::optional<ts::Node> after;

  bool empty() const { return sites.empty() && members.empty(); }
};

class Finder {
 public:
  /// Finds paths in a tree of `source`, keeping the indexes of the sets it
  /// goes through in `indexes`, which must describe that tree.
  Finder(const NixKinds& kinds, std::string_view source, SetIndexes& indexes)
      : kinds_(kinds), source_(source), indexes_(indexes) {}

  /// What `path` names below `root`, the document's value.
  Found find(ts::Node root, const Path& path) {
    found_ = Found{};
    path_ = &path;
    const ts::Node value = unwrap(root);
    if (path.empty()) {
      found_.sites.push_back({value, ts::Node(TSNode{}), ts::Node(TSNode{})});
    } else {
      search(value, 0);
    }
    return found_;
  }

  /// `node` seen through parentheses, function bodies, `let … in`, `with`,
  /// `assert`, and a call whose argument is (so seen) an attribute set.
  /// Iterative: calls may nest as deep as the text goes.
  ts::Node unwrap(ts::Node node) const {
    std::optional<ts::Node> call;  // the outermost, which is the value unless a set ends the chain
    for (;;) {
      const ts::Symbol kind = node.getSymbol();
      if (kind == kinds_.parenthesized) {
        node = node.getChildByFieldId(kinds_.expression);
      } else if (kind == kinds_.function || kind == kinds_.let_in || kind == kinds_.with_expression ||
                 kind == kinds_.assert_expression) {
        node = node.getChildByFieldId(kinds_.body);
      } else if (kind == kinds_.application) {
        if (!call) call = node;
        node = node.getChildByFieldId(kinds_.argument);
      } else {
        return call && kind != kinds_.attrset ? *call : node;
      }
    }
  }

  /// The named children of `container` (a set or a list) that are its items:
  /// bindings and inherits, or elements; comments are not.
  std::vector<ts::Node> items(ts::Node container) const {
    std::vector<ts::Node> out;
    for (ts::Node child : ts::Children{container})
      if (child.isNamed() && child.getSymbol() != kinds_.comment) out.push_back(child);
    return out;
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

  /// How `node`, a value that cannot be followed, is named in a message.
  std::string describe(ts::Node node) const {
    const ts::Symbol kind = node.getSymbol();
    if (kind == kinds_.identifier) return "the variable '" + std::string(node.getSourceRange(source_)) + "'";
    if (kind == kinds_.application) return "a function call";
    if (kind == kinds_.list) return "a list";
    if (kind == kinds_.attrset) return "an attribute set";
    if (is_scalar(node)) return "the scalar " + std::string(node.getSourceRange(source_).substr(0, 40));
    std::string type(node.getType());
    if (type == "binary_operation") {
      const ts::Node op = node.getChildByFieldName("operator");
      return "a '" + std::string(op.getSourceRange(source_)) + "' operation";
    }
    std::replace(type.begin(), type.end(), '_', ' ');
    return "a '" + type + "'";
  }

 private:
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

  /// Whether `node` is written-out data that no path goes into.
  bool is_scalar(ts::Node node) const {
    const ts::Symbol kind = node.getSymbol();
    if (kind == kinds_.identifier) return node.getSourceRange(source_) == "null";
    return kind == kinds_.integer || kind == kinds_.floating || kind == kinds_.boolean ||
           ((kind == kinds_.string || kind == kinds_.indented_string) && node.getChildCount() == 0) ||
           kind == kinds_.negation;
  }

  /// Records that the path, at segment `at`, runs into `node`.
  void blocked_by(ts::Node node, size_t at) {
    Found::Obstacle obstacle{node, describe(node), at == path_->size()};
    if (is_scalar(node) || node.getSymbol() == kinds_.attrset || node.getSymbol() == kinds_.list) {
      found_.mismatch = std::move(obstacle);
    } else {
      obstacle.what += ", which cannot be followed";
      found_.obstacle = std::move(obstacle);
    }
  }

  /// Looks for segments `at`… of the path in `node`, already unwrapped.
  void search(ts::Node node, size_t at) {
    if (found_.obstacle) return;
    const PathSegment& segment = (*path_)[at];
    if (const auto* index = std::get_if<int64_t>(&segment)) {
      if (node.getSymbol() != kinds_.list) return blocked_by(node, at);
      const std::vector<ts::Node> elements = items(node);
      const int64_t size = static_cast<int64_t>(elements.size());
      const int64_t i = *index < 0 ? *index + size : *index;
      if (i < 0 || i >= size) {
        found_.index_missing = at + 1 == path_->size();
        if (!found_.index_missing) found_.mismatch = Found::Obstacle{node, "a list too short", false};
        return;
      }
      const ts::Node element = elements[static_cast<size_t>(i)];
      if (at + 1 == path_->size()) {
        found_.sites.push_back({element, element, node});
      } else {
        search(unwrap(element), at + 1);
      }
      return;
    }
    if (node.getSymbol() != kinds_.attrset) return blocked_by(node, at);
    search_set(node, at);
  }

  /// How many names `names` shares with the path from segment `at`.
  size_t shared(const std::vector<std::string>& names, size_t at) const {
    size_t count = 0;
    while (count < names.size() && at + count < path_->size()) {
      const auto* name = std::get_if<std::string>(&(*path_)[at + count]);
      if (!name || *name != names[count]) break;
      ++count;
    }
    return count;
  }

  /// The index of `set`, built when none is kept.
  SetIndex& index_of(ts::Node set) {
    const ts::Extent<uint32_t> range = set.getByteRange();
    if (SetIndex* kept = indexes_.find(range.start); kept && kept->end == range.end) return *kept;
    SetIndex index;
    index.start = range.start;
    index.end = range.end;
    ts::Cursor cursor = set.getCursor();
    if (cursor.gotoFirstChild()) {
      do {
        const ts::Node item = cursor.getCurrentNode();
        const ts::Symbol kind = item.getSymbol();
        if (kind != kinds_.binding && kind != kinds_.inherit) continue;
        const auto position = static_cast<uint32_t>(index.items.size());
        const ts::Extent<uint32_t> bytes = item.getByteRange();
        index.items.push_back({bytes.start, bytes.end});
        if (kind == kinds_.inherit) {
          for_each_inherited(
              item, [&](ts::Node, const std::string& name) { index.by_name[name].push_back(position); });
        } else if (std::optional<std::string> first = name_of(item.getChild(0).getChild(0))) {
          index.by_name[*first].push_back(position);
        } else if (!index.first_evaluated) {
          index.first_evaluated = position;
        }
      } while (cursor.gotoNextSibling());
    }
    return indexes_.keep(std::move(index));
  }

  /// The item of `set` that `index` places at `item`.
  static ts::Node item_at(ts::Node set, SetIndex::Item item) {
    return set.getNamedDescendantForByteRange(item.start, item.end);
  }

  void search_set(ts::Node set, size_t at) {
    if (found_.scope.isNull() || at > found_.consumed) {
      found_.scope = set;
      found_.consumed = at;
      found_.after.reset();
    }
    const std::string& name = std::get<std::string>((*path_)[at]);
    // A deeper set found on the way takes over as the place for a new binding.
    const auto still_scope = [&] { return ts_node_eq(found_.scope.impl, set.impl); };
    const size_t rest = path_->size() - at;
    size_t most_shared = 0;
    const SetIndex& index = index_of(set);
    const auto candidates = index.by_name.find(name);
    if (candidates == index.by_name.end()) {
      // A name computed at run time may be the one looked for.
      if (index.first_evaluated && found_.empty()) {
        const ts::Node binding = item_at(set, index.items[*index.first_evaluated]);
        found_.obstacle =
            Found::Obstacle{binding.getChild(0), "an attribute name that needs evaluation", false};
      }
      return;
    }
    // Indexes built by the searches below leave this one where it is.
    for (const uint32_t position : candidates->second) {
      const ts::Node item = item_at(set, index.items[position]);
      if (item.getSymbol() == kinds_.inherit) {
        for_each_inherited(item, [&](ts::Node inherited, const std::string& taken) {
          if (taken == name && !found_.obstacle)
            found_.obstacle = Found::Obstacle{inherited, "the inherited name '" + name + "'", rest == 1};
        });
        return;
      }
      const std::optional<std::vector<std::string>> names = names_of(item.getChild(0));
      if (!names) {
        found_.obstacle = Found::Obstacle{item.getChild(0), "an attribute name that needs evaluation", false};
        return;
      }
      const size_t common = shared(*names, at);
      if (still_scope() && common >= most_shared) {
        most_shared = common;
        found_.after = item;
      }
      const ts::Node value = item.getChildByFieldId(kinds_.value);
      if (common == names->size() && common == rest) {
        found_.sites.push_back({value, item, set});
      } else if (common == rest) {
        found_.members.push_back({item, set, common});
      } else if (common == names->size()) {
        search(unwrap(value), at + common);
        if (found_.obstacle) return;
      }
    }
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

  const NixKinds& kinds_;
  std::string_view source_;
  SetIndexes& indexes_;
  const Path* path_ = nullptr;
  Found found_;
};

}  // namespace Tesk::Nix::Edit
