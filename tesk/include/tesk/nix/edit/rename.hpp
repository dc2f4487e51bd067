/// \file
/// Renaming a binding: the last name of a path changes in every binding that
/// defines it (`a.b = 1; a.c = 2;` renames `a` in both), and only where no
/// other place's meaning changes with it: a variable that uses the binding,
/// or that the new name would capture, stands in the way.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/edit/errors.hpp"
#include "tesk/nix/edit/finder.hpp"
#include "tesk/nix/edit/names.hpp"
#include "tesk/nix/edit/path.hpp"
#include "tesk/nix/edit/scope.hpp"

namespace Tesk::Nix::Edit {

/// The names of the attribute path `attrpath`, as nodes, in order.
inline std::vector<ts::Node> attribute_names(const Names& names, ts::Node attrpath) {
  std::vector<ts::Node> out;
  for (ts::Node segment : ts::Children{attrpath})
    if (segment.isNamed() && segment.getSymbol() != names.kinds().comment) out.push_back(segment);
  return out;
}

/// The attribute names that renaming the last name of `path`, which `found`
/// found, rewrites, in the order of the text: the last name of each binding
/// whose whole path is the path's value, and the name at the path's depth
/// of each binding of its members. Throws `EditError` for a name inherited
/// or a function's formal, which have no binding of their own to rename.
inline std::vector<ts::Node> renamed_names(const Names& names, const Path& path, const Found& found) {
  const NixKinds& kinds = names.kinds();
  const std::string& old = std::get<std::string>(path.back());
  std::vector<ts::Node> out;
  const auto take = [&](ts::Node binding, std::optional<size_t> at) {
    const std::vector<ts::Node> segments = attribute_names(names, binding.getChildByFieldId(kinds.path));
    const size_t index = at.value_or(segments.size() - 1);
    if (index >= segments.size() || names.name_of(segments[index]) != old)
      throw EditError(path, "the binding does not write the name where the path has it", names.source(),
                      binding.getByteRange().start);
    if (std::find(out.begin(), out.end(), segments[index]) == out.end()) out.push_back(segments[index]);
  };
  for (const Found::Site& site : found.sites) {
    if (!site.inherit.isNull())
      throw EditError(path, "the name is inherited here; rename it where it is bound, then here",
                      names.source(), site.inherit.getByteRange().start);
    if (site.item.isNull() || site.item.getSymbol() != kinds.binding) {
      throw EditError(
          path,
          "only a binding can be renamed, and this is " +
              std::string(site.item.getSymbol() == kinds.formal ? "a function's formal" : "no binding"),
          names.source(), (site.item.isNull() ? site.value : site.item).getByteRange().start);
    }
    take(site.item, std::nullopt);
  }
  for (const Found::Member& member : found.members) take(member.binding, member.covered - 1);
  std::sort(out.begin(), out.end(),
            [](ts::Node a, ts::Node b) { return a.getByteRange().start < b.getByteRange().start; });
  return out;
}

/// Refuses (`EditError` at the first place) renaming `path` to `renamed`,
/// the path with its new name, when that path already names something, or
/// may (a set with a name that needs evaluation): the set would define the
/// name twice. `own_names` as `Finder::find` takes it.
inline void refuse_existing_name(Finder& finder, ts::Node root, const Path& path, const Path& renamed,
                                 bool own_names) {
  const Found found = finder.find(root, renamed, own_names);
  const std::string_view source = finder.names().source();
  const std::string name = shown_name(std::get<std::string>(renamed.back()));
  if (found.obstacle) {
    throw EditError(path,
                    "whether the name " + name +
                        " is defined already cannot be told: " + found.obstacle->what + " stands in the way",
                    source, found.obstacle->node.getByteRange().start);
  }
  std::vector<size_t> places;
  for (const Found::Site& site : found.sites)
    places.push_back((site.item.isNull() ? site.value : site.item).getByteRange().start);
  for (const Found::Member& member : found.members) places.push_back(member.binding.getByteRange().start);
  if (!places.empty()) {
    throw EditError(path, "the name " + name + " is defined already, here; the rename is refused", source,
                    *std::min_element(places.begin(), places.end()));
  }
}

/// Refuses (`EditError` at the use) renaming `segments` (see
/// `renamed_names`) to `name` where a variable's meaning would change:
/// a binding of a `let` or a `rec` set (or a formal) whose value holds a
/// renamed binding, or that is one, and that a variable uses, since the use
/// may reach the old name; and, for a binding of a `let` or a `rec` set
/// renamed, a variable of the new name inside that scope that now means
/// something outside it, which the new binding would capture.
inline void refuse_rename_changing_uses(const Names& names, const Path& path,
                                        const std::vector<ts::Node>& segments, const std::string& name) {
  const NixKinds& kinds = names.kinds();
  const std::string_view source = names.source();
  const auto use_of = [&](ts::Node scope, std::string_view used, bool bound_here) {
    std::optional<ts::Node> found;
    for_each_use(names, scope, [&](ts::Node at, ts::Node binder, bool) {
      if (!found && at.getSourceRange(source) == used && (bound_here ? binder == scope : binder.isNull()))
        found = at;
    });
    return found;
  };
  for (const ts::Node segment : segments) {
    const ts::Node binding = segment.getParent().getParent();
    const ts::Node container = binding.getParent();
    const bool renames_variable =
        names.is_recursive_scope(container) &&
        attribute_names(names, binding.getChildByFieldId(kinds.path)).front() == segment;
    if (renames_variable) {
      if (const std::optional<ts::Node> captured = use_of(container, name, false)) {
        throw EditError(path,
                        "the new name would capture the variable '" + name +
                            "' used here, which now means something else; the rename is refused",
                        source, captured->getByteRange().start);
      }
    }
    for (ts::Node node = binding; !node.isNull(); node = node.getParent()) {
      const ts::Node parent = node.getParent();
      std::optional<ts::Node> use;
      std::string variable;
      if (node.getSymbol() == kinds.binding && !parent.isNull() && names.is_recursive_scope(parent)) {
        variable = names.first_name(node).value_or("");
        if (!variable.empty()) use = use_of(parent, variable, true);
      } else if (node.getSymbol() == kinds.formal && !parent.isNull()) {
        variable = std::string(node.getChildByFieldId(kinds.name).getSourceRange(source));
        use = use_of(parent.getParent(), variable, true);
      }
      if (!use) continue;
      throw EditError(path,
                      node == binding && renames_variable
                          ? "'" + variable + "' is still used here; change that use first"
                          : "the renamed binding is inside '" + variable +
                                "', which is used here and may reach the old name; the rename is refused",
                      source, use->getByteRange().start);
    }
  }
}

/// The splice that writes `written` in place of each of `segments`: from
/// the first one's start to the last one's end, with the text between kept.
struct RenameSplice {
  size_t start, end;
  std::string replacement;
};
inline RenameSplice renaming_splice(std::string_view text, const std::vector<ts::Node>& segments,
                                    std::string_view written) {
  RenameSplice out{segments.front().getByteRange().start, segments.back().getByteRange().end, {}};
  size_t at = out.start;
  for (const ts::Node segment : segments) {
    out.replacement.append(text.substr(at, segment.getByteRange().start - at));
    out.replacement.append(written);
    at = segment.getByteRange().end;
  }
  return out;
}

/// The texts of the values that `found` names, sorted: what a path names,
/// to compare before and after a rename.
inline std::vector<std::string> value_texts(const Names& names, const Found& found) {
  std::vector<std::string> out;
  for (const Found::Site& site : found.sites) out.emplace_back(site.value.getSourceRange(names.source()));
  for (const Found::Member& member : found.members)
    out.emplace_back(member.binding.getChildByFieldId(names.kinds().value).getSourceRange(names.source()));
  std::sort(out.begin(), out.end());
  return out;
}

/// Whether, after a rename of `path` to `renamed`, the new path names the
/// values whose texts were `before` and the old path names nothing.
inline bool reads_as_renamed(Finder& finder, ts::Node root, const Path& path, const Path& renamed,
                             const std::vector<std::string>& before, bool own_names) {
  const Found now = finder.find(root, renamed, own_names);
  if (now.obstacle || value_texts(finder.names(), now) != before) return false;
  const Found old = finder.find(root, path, false);
  return old.empty() && !old.obstacle;
}

}  // namespace Tesk::Nix::Edit
