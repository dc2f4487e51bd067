/// \file
/// A Nix document open for editing: what a path names (finder.hpp), read,
/// replaced, added, removed or appended to, each edit changing the fewest
/// bytes it can (items.hpp, render.hpp) through the one splice that keeps
/// text and tree in step (text_tree.hpp). An edit that reports success has
/// done what was asked: reading the path back gives the value written.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/edit/difference.hpp"
#include "tesk/nix/edit/edit_messages.hpp"
#include "tesk/nix/edit/errors.hpp"
#include "tesk/nix/edit/finder.hpp"
#include "tesk/nix/edit/items.hpp"
#include "tesk/nix/edit/keys.hpp"
#include "tesk/nix/edit/layout.hpp"
#include "tesk/nix/edit/names.hpp"
#include "tesk/nix/edit/path.hpp"
#include "tesk/nix/edit/placement.hpp"
#include "tesk/nix/edit/rename.hpp"
#include "tesk/nix/edit/render.hpp"
#include "tesk/nix/edit/same_data.hpp"
#include "tesk/nix/edit/scope.hpp"
#include "tesk/nix/edit/scope_checks.hpp"
#include "tesk/nix/edit/text_tree.hpp"
#include "tesk/nix/grammar.hpp"
#include "tesk/nix/merge.hpp"
#include "tesk/nix/not_data_error.hpp"
#include "tesk/nix/reader.hpp"
#include "tesk/nix/value.hpp"

namespace Tesk::Nix::Edit {

class Document {
 public:
  /// Arena blocks of the document's own reader, which reads values for `get`.
  static constexpr size_t ARENA_BLOCK_SIZE = 4096;

  /// Parses `text`, which is UTF-8 (as every Python str is), with a reader,
  /// a parser and an arena of the document's own, on the Nix language as
  /// `load_nix_language` loads it. Throws as `Reader::parse` does for text
  /// that does not parse (`SyntaxError` and the like), and
  /// std::runtime_error when the grammar cannot be loaded.
  explicit Document(std::string text)
      : reader_(ARENA_BLOCK_SIZE),
        kinds_(NixKinds::resolve(load_nix_language(nullptr))),
        document_(kinds_, text, reader_.parse_tree(text)),
        renderer_(kinds_, document_.text()) {}

  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  /// The current text.
  const std::string& text() const { return document_.text(); }
  /// The syntax tree of the current text.
  const ts::Tree& tree() const { return document_.tree(); }

  /// The bytes of the value at `path`, the one an edit of it would change;
  /// for a value that several bindings define, the first of them, from the
  /// start of its attribute path to the end of its value. Throws as `get`
  /// does.
  ts::Extent<size_t> locate(const Path& path) {
    Finder finder = this->finder();
    const Found found = find_followable(finder, path);
    if (found.empty()) throw not_found(path, found);
    if (found.sites.size() == 1 && found.members.empty()) {
      const ts::Extent<uint32_t> range = found.sites.front().value.getByteRange();
      return {range.start, range.end};
    }
    std::vector<ts::Node> bindings;
    for (const Found::Site& site : found.sites) bindings.push_back(site.item);
    for (const Found::Member& member : found.members) bindings.push_back(member.binding);
    const ts::Node first = *std::min_element(bindings.begin(), bindings.end(), [](ts::Node a, ts::Node b) {
      return a.getByteRange().start < b.getByteRange().start;
    });
    // A name an `inherit` takes, or a formal, has no value of its own there.
    const ts::Node value = first.getChildByFieldId(kinds_.value);
    return {first.getByteRange().start, (value.isNull() ? first : value).getByteRange().end};
  }

  /// The data at `path`, read strictly, merged from every binding that
  /// defines it; valid until the next call on this document. With `code`,
  /// what lies outside the data subset is read as expression leaves of its
  /// text (see `ReadMode::code`), down to a value the path reaches but
  /// cannot follow (a function's argument, a selection with `or`); the
  /// empty path is then the document's value as written, a function whole.
  /// Throws `NotDataError` for a value outside the data subset when not
  /// `code`, `EditError` for a path through a value that cannot be followed
  /// or that has no member there (a scalar, a list by name, a set by
  /// index), `PathNotFound` for a path that names nothing.
  NixValue get(const Path& path, bool code = false) {
    reader_.arena().reset();
    // The document's value as written: a function or a `let` whole, not what it wraps.
    if (code && path.empty()) return reader_.read_node(root_value(path), text(), ReadMode::code);
    Finder finder = this->finder();
    Found found = finder.find(root_value(path), path);
    if (found.obstacle && found.obstacle->is_target) {
      if (code) return unfollowed_expression(found.obstacle->node);
      throw NotDataError(text(), found.obstacle->node.getByteRange().start, found.obstacle->what);
    }
    throw_obstacle(path, found);
    if (found.empty()) throw not_found(path, found);
    const ReadMode mode = code ? ReadMode::code : ReadMode::strict;
    if (found.sites.size() == 1 && found.members.empty())
      return reader_.read_node(found.sites.front().value, text(), mode);
    return merged(finder, path, found, mode);
  }

  /// The names the attribute set at `path` defines, each once, in the order
  /// they first appear; throws as `keys_at` does.
  std::vector<std::string> keys(const Path& path) {
    Finder finder = this->finder();
    return keys_at(finder, root_value(path), path, text());
  }

  /// Whether `path` names a value, data or not: true where `get` finds one,
  /// false where it throws `PathNotFound`; throws `EditError` where `get`
  /// does (a path that cannot be followed, or goes into a scalar).
  bool contains(const Path& path) {
    Finder finder = this->finder();
    const Found found = finder.find(root_value(path), path);
    if (found.obstacle && found.obstacle->is_target) return true;
    throw_obstacle(path, found);
    if (found.empty() && found.mismatch) throw mismatch_error(text(), path, *found.mismatch);
    return !found.empty();
  }

  /// Gives back the memory of the values `get` returned, which end their life.
  void release_values() noexcept { reader_.shrink(); }

  /// Replaces the value at `path` by `value`, or, when `create`, adds a
  /// binding for it: where it belongs, or, with `neighbour`, just before or
  /// after the bindings of that sibling, a name of the set where the path's
  /// first new name goes, in the set the binding is written into. A value
  /// that is not data is replaced only when `force`. Data onto a set or a
  /// list written out changes only what differs (difference.hpp). Throws
  /// `EditError` for a refused edit (among them a value holding an
  /// expression that uses a variable not bound where it would be written,
  /// and a sibling that set does not define), `PathNotFound` for a list
  /// index out of range, and for a path that names nothing when not
  /// `create`.
  void set(const Path& path, NewValue value, bool force, bool create = true,
           const std::optional<Neighbour>& neighbour = std::nullopt) {
    Finder finder = this->finder();
    const Found found = find_followable(finder, path);
    if (Difference<Document>::applies(finder, found, *value.data)) {
      // Every expression is checked where the value goes before any part of it is changed.
      if (found.sites.size() == 1)
        refuse_unbound_in_value(finder, document_.parser(), path, *value.data, found.sites.front().env,
                                found.sites.front().value);
      return Difference<Document>(*this, force).set(path, *value.data);
    }
    set_found(finder, path, found, value, force, create, neighbour);
  }

  /// Removes what defines the value at `path`: its bindings, the list
  /// element, the name an `inherit` takes (the whole `inherit` with its last
  /// name), a formal. Throws as `get` does, and `EditError` for the
  /// document's own value and for a binding of a `let` or a `rec` set, or a
  /// formal, that a variable elsewhere still uses.
  void remove(const Path& path) {
    Finder finder = this->finder();
    const Found found = find_followable(finder, path);
    if (found.empty()) throw not_found(path, found);
    std::vector<std::pair<ts::Node, ts::Node>> removed;  // items and their containers
    const auto add = [&](ts::Node item, ts::Node container) {
      if (std::none_of(removed.begin(), removed.end(), [&](const auto& gone) { return gone.first == item; }))
        removed.emplace_back(item, container);
    };
    for (const Found::Site& site : found.sites) {
      if (site.item.isNull()) throw EditError(path, "the document's value cannot be deleted");
      if (!site.inherit.isNull()) {
        size_t taken = 0;
        finder.names().for_each_inherited(site.inherit, [&](ts::Node, const std::string&) { ++taken; });
        if (taken > 1) {
          add(site.item, site.inherit);
        } else {
          add(site.inherit, site.container);
        }
      } else if (site.container.getSymbol() == kinds_.function) {
        add(site.item, formals_of(site.container));
      } else {
        add(site.item, site.container);
      }
    }
    for (const Found::Member& member : found.members) add(member.binding, member.container);
    Ranges gone;
    for (const auto& [item, container] : removed)
      gone.push_back(Items(document_, finder.names()).range_of(item, container));
    refuse_unbinding_used(finder, path, found, removed, gone);
    const Spliced done = Items(document_, finder.names()).remove(path, removed);
    if (std::holds_alternative<std::string>(path.back())) gone_after(path, done);
  }

  /// Adds `value` at the end of the list at `path`.
  void append(const Path& path, NewValue value) { insert_into_list(path, std::nullopt, value); }

  /// Inserts `value` into the list at `path` at `index`, as Python's
  /// `list.insert` does: a negative index counts from the end, and one
  /// beyond either end inserts there. Throws as `append` does.
  void insert(const Path& path, int64_t index, NewValue value) { insert_into_list(path, index, value); }

  /// Renames the binding at `path`: its last name becomes `name`, quoted
  /// where it must be, in every binding that defines it. Throws as `get`
  /// does, and `EditError` for the document's value, a list element, a name
  /// an `inherit` takes, a formal, a name the set defines already, and a
  /// rename that would change what a variable means (see rename.hpp).
  void rename(const Path& path, const std::string& name) {
    if (path.empty()) throw EditError(path, "the document's value has no name to rename");
    const auto* old = std::get_if<std::string>(&path.back());
    if (!old) throw EditError(path, "a list element has no name to rename");
    Finder finder = this->finder();
    const Found found = find_followable(finder, path);
    if (found.empty()) throw not_found(path, found);
    const std::vector<ts::Node> segments = renamed_names(finder.names(), path, found);
    if (*old == name) return;
    Path renamed = path;
    renamed.back() = name;
    const std::string written = written_name(name);
    // Where the document's value defines the name, a `let` around it has no say.
    const bool own_names = finder.find(root_value(path), path, false).empty();
    refuse_existing_name(finder, root_value(path), path, renamed, own_names);
    refuse_rename_changing_uses(finder.names(), path, segments, name);
    const std::vector<std::string> before = value_texts(finder.names(), found);
    const RenameSplice change = renaming_splice(text(), segments, written);
    const Spliced done =
        Items(document_, finder.names()).splice(change.start, change.end, change.replacement, path);
    Finder after = this->finder();
    if (reads_as_renamed(after, root_value(path), path, renamed, before, own_names)) return;
    document_.splice(done.start, done.start + done.length, done.replaced, path);
    throw EditError(path, "after the rename the paths would not name what they should; the rename is refused",
                    text(), done.start);
  }

  /// Replaces `text()[start, end)` by `replacement`, as `TextTree::splice` does.
  void splice(size_t start, size_t end, std::string_view replacement, const Path& path = {}) {
    document_.splice(start, end, replacement, path);
  }

 private:
  /// Inserts `value` into the list at `path` at `index`, or at its end.
  void insert_into_list(const Path& path, std::optional<int64_t> index, NewValue value) {
    Finder finder = this->finder();
    const Found found = find_followable(finder, path);
    if (found.empty()) throw not_found(path, found);
    if (found.sites.size() != 1 || !found.members.empty()) throw several_bindings(text(), path, found);
    const Found::Site& site = found.sites.front();
    const ts::Node list = finder.unwrap(site.value);
    if (list.getSymbol() != kinds_.list) {
      throw EditError(path,
                      std::string(index ? "insert" : "append") + " needs a list, and the value is " +
                          describe_construct(kinds_, text(), list),
                      text(), list.getByteRange().start);
    }
    refuse_unbound_in_value(finder, document_.parser(), path, *value.data, site.env, list);
    std::string written;
    const auto element = [&](std::string_view indentation, bool line_ends) {
      const Rendered rendered = renderer_.render(value, indentation, true, ts::Node(TSNode{}));
      written = rendered.text;
      return rendered.with_trailer("", line_ends, renderer_.line_break(), indentation);
    };
    const size_t count = finder.names().items(list).size();
    const size_t at = index ? insertion_index(*index, count) : count;
    Items items(document_, finder.names());
    const Spliced done =
        Edit::insert_element(items, finder.names(), text(), path, list, at, element, renderer_.step());
    reads_back(path, done, written, at);
  }

  template <typename>
  friend class Difference;

  Finder finder() { return Finder(kinds_, text(), document_.indexes()); }

  /// The document's value; throws `EditError` for a document without one.
  ts::Node root_value(const Path& path) const {
    for (ts::Node child : ts::Children{tree().getRootNode()})
      if (child.isNamed() && child.getSymbol() != kinds_.comment) return child;
    throw EditError(path, "the document holds no value");
  }

  /// `set` of the value at `path`, which `found` shows, by replacing it or adding a binding.
  void set_found(Finder& finder, const Path& path, const Found& found, NewValue value, bool force,
                 bool create, const std::optional<Neighbour>& neighbour = std::nullopt) {
    if (found.sites.size() == 1 && found.members.empty()) {
      const Found::Site& site = found.sites.front();
      refuse_unbound_in_value(finder, document_.parser(), path, *value.data, site.env, site.value);
      return replace(path, site, value, force);
    }
    if (!found.empty()) throw several_bindings(text(), path, found);
    if (found.mismatch) throw mismatch_error(text(), path, *found.mismatch);
    if (found.index_missing || !create)
      throw PathNotFound(path, found.index_missing || std::holds_alternative<int64_t>(path.back()));
    // Bindings are added to the sets of values, never to a `let` (`let x.a = 1;` and `x.b`).
    if (found.scope.isNull())
      throw EditError(
          path, "no attribute set of a value is written where the path would go, so it cannot be added");
    refuse_unbound_in_value(finder, document_.parser(), path, *value.data, found.scope_env, found.scope);
    add_binding(path, found, value, neighbour);
  }

  Found find_followable(Finder& finder, const Path& path) const {
    Found found = finder.find(root_value(path), path);
    throw_obstacle(path, found);
    return found;
  }

  void throw_obstacle(const Path& path, const Found& found) const {
    // Part of the path names a value and part runs into one of the wrong kind (`r = w; r = w.r;`).
    if (!found.obstacle && found.mismatch && !found.empty())
      throw mismatch_error(text(), path, *found.mismatch);
    if (!found.obstacle) return;
    throw EditError(path, found.obstacle->what, text(), found.obstacle->node.getByteRange().start);
  }

  /// What a path that names nothing is: the `PathNotFound` to throw; throws
  /// `EditError` instead where the path meets a value of the wrong kind.
  PathNotFound not_found(const Path& path, const Found& found) const {
    if (found.mismatch) throw mismatch_error(text(), path, *found.mismatch);
    return PathNotFound(path, found.index_missing);
  }

  /// The formals of the function `function`.
  ts::Node formals_of(ts::Node function) const {
    for (ts::Node child : ts::Children{function})
      if (child.getSymbol() == kinds_.formals) return child;
    return ts::Node(TSNode{});
  }

  /// What `get` with `code` reads of `node`, a value the path reaches but
  /// cannot follow: its text, or for a name an `inherit` takes, the
  /// expression the `inherit` stands for (`x`, `(e).x`).
  NixValue unfollowed_expression(ts::Node node) {
    const ts::Node parent = node.getParent();
    if (parent.isNull() || parent.getSymbol() != kinds_.inherit)
      return reader_.read_node(node, text(), ReadMode::code);
    const std::string_view name = node.getSourceRange(text());
    const ts::Node source = parent.getChildByFieldId(kinds_.source);
    std::string written(name);
    if (!source.isNull()) {
      const std::string_view from = source.getSourceRange(text());
      const ts::Symbol kind = source.getSymbol();
      const bool bare = kind == kinds_.identifier || kind == kinds_.select || kind == kinds_.parenthesized;
      written = (bare ? std::string(from) : "(" + std::string(from) + ")") + "." + written;
    }
    return NixValue(NixExpression{reader_.make_key(written), {written.size(), written.size(), true}});
  }

  /// The value of a path defined by several bindings: each one's value
  /// stored where it belongs, in the order of the text, as a set is built.
  NixValue merged(Finder& finder, const Path& path, const Found& found, ReadMode mode) {
    const NixStr key = reader_.make_key(std::get<std::string>(path.back()));
    std::vector<std::pair<ts::Node, NixStrings>> parts;  // a value and where it goes
    for (const Found::Site& site : found.sites) parts.emplace_back(site.value, NixStrings{key});
    for (const Found::Member& member : found.members) {
      NixStrings where{key};
      const std::vector<std::string> names =
          *finder.names().names_of(member.binding.getChildByFieldId(kinds_.path));
      for (size_t i = member.covered; i < names.size(); ++i) where.push_back(reader_.make_key(names[i]));
      parts.emplace_back(member.binding.getChildByFieldId(kinds_.value), std::move(where));
    }
    std::sort(parts.begin(), parts.end(), [](const auto& a, const auto& b) {
      return a.first.getByteRange().start < b.first.getByteRange().start;
    });
    nix::attrset holder(reader_.arena());
    for (auto& [node, where] : parts)
      store(holder, where, reader_.read_node(node, text(), mode), reader_.arena());
    return holder[key];
  }

  void replace(const Path& path, const Found::Site& site, NewValue value, bool force) {
    const ts::Extent<uint32_t> range = site.value.getByteRange();
    const bool in_list =
        !site.container.isNull() && site.container.getSymbol() == kinds_.list && site.item == site.value;
    const std::string_view indentation = indentation_at(text(), range.start);
    const Rendered rendered = renderer_.render(value, indentation, in_list, site.value);
    const std::string& written = rendered.text;
    // The same text again changes nothing, and so cuts no link: not even a value that is not data.
    if (rendered.trailer.empty() &&
        std::string_view(text()).substr(range.start, range.end - range.start) == written)
      return;
    if (!force) {
      try {
        reader_.arena().reset();
        // The same data, in whatever layout, is left as it is.
        if (same_data(reader_.read_node(site.value, text(), ReadMode::strict), *value.data)) return;
      } catch (const NotDataError& e) {
        throw not_data_refusal(path, e, text());
      }
    }
    const std::string_view source = text();
    size_t end = range.end;
    std::string after;  // what closes the place, with the trailer
    if (!rendered.trailer.empty()) {
      // The final comment goes after the binding's `;`, where one stands right after the value.
      const size_t next = source.find_first_not_of(" \t", end);
      const bool closes_binding = !site.item.isNull() && site.item.getSymbol() == kinds_.binding &&
                                  next != std::string_view::npos && source[next] == ';';
      if (closes_binding) end = next + 1;
      after = Rendered{"", rendered.trailer}.with_trailer(
          closes_binding ? ";" : "", line_ends_after(source, end), renderer_.line_break(), indentation);
    }
    // A name or a number just before or after would lex as one token with it.
    const bool space_before =
        range.start > 0 && is_name_char(source[range.start - 1]) && is_name_char(written.front());
    const bool space_after =
        after.empty() && end < source.size() && is_name_char(source[end]) && is_name_char(written.back());
    const std::string spliced = (space_before ? " " : "") + written + after + (space_after ? " " : "");
    const Spliced done = Items(document_, Names(kinds_, text())).splice(range.start, end, spliced, path);
    reads_back(path, done, written, std::nullopt);
  }

  /// Whether `written`, written within `done`, is a name or a selection that
  /// reading followed to `value`, a value elsewhere (`x = version;`).
  bool is_followed_name(const Spliced& done, std::string_view written, ts::Node value) const {
    const std::string_view region = std::string_view(text()).substr(done.start, done.length);
    const size_t offset = region.rfind(written);
    if (offset == std::string_view::npos || value.isNull()) return false;
    const auto start = static_cast<uint32_t>(done.start + offset);
    const auto end = static_cast<uint32_t>(start + written.size());
    const ts::Node node = tree().getRootNode().getNamedDescendantForByteRange(start, end);
    const ts::Extent<uint32_t> range = node.getByteRange();
    const ts::Extent<uint32_t> reached = value.getByteRange();
    return range.start == start && range.end == end &&
           (node.getSymbol() == kinds_.identifier || node.getSymbol() == kinds_.select) &&
           (reached.end <= start || reached.start >= end);
  }

  static bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '\'' || c == '-' || c == '.';
  }

  void add_binding(const Path& path, const Found& found, NewValue value,
                   const std::optional<Neighbour>& neighbour) {
    std::string names;
    std::vector<std::string> rest;  // the names of the new binding
    for (size_t i = found.consumed; i < path.size(); ++i) {
      const auto* name = std::get_if<std::string>(&path[i]);
      if (!name) throw EditError(path, "a list element cannot be created by its index; append adds one");
      names += (names.empty() ? "" : ".") + written_name(*name);
      rest.push_back(*name);
    }
    const Names reading(kinds_, text());
    std::string written;
    const auto binding = [&](std::string_view indentation, bool line_ends) {
      Rendered rendered = renderer_.render(value, indentation, false, ts::Node(TSNode{}));
      written = rendered.text;
      rendered.text = names + " = " + rendered.text;
      return rendered.with_trailer(";", line_ends, renderer_.line_break(), indentation);
    };
    Items items(document_, reading);
    std::optional<ts::Node> after = found.after;
    if (neighbour) {
      // The sibling is one of the set where the first name that is new goes.
      rest.resize(names_defined(reading, found.scope, rest));
      const std::vector<ts::Node> siblings = items_defining(reading, found.scope, rest, neighbour->name);
      if (siblings.empty()) {
        throw EditError(path,
                        "the set the binding goes into has no binding of " + shown_name(neighbour->name) +
                            " to place it " + (neighbour->after ? "after" : "before"),
                        text(), found.scope.getByteRange().start);
      }
      if (!neighbour->after) {
        const Spliced done = insert_before(items, text(), path, found.scope, siblings.front(), binding);
        return reads_back(path, done, written, std::nullopt);
      }
      after = siblings.back();
    }
    const Spliced done = items.insert(path, found.scope, after, binding, renderer_.step());
    reads_back(path, done, written, std::nullopt);
  }

  /// Undoes `done` and refuses the delete when `path` still names a value,
  /// or may (`l // { a = 1; }` with `l` out of sight): a binding the
  /// removed one hid, as on the left of `//`, would take its place.
  void gone_after(const Path& path, const Spliced& done) {
    std::optional<size_t> still;  // where, after the delete, the path still leads
    try {
      Finder finder = this->finder();
      // The document's value no longer has the name, whatever a `let` around it binds.
      const Found found = finder.find(root_value(path), path, false);
      if (found.obstacle) still = found.obstacle->node.getByteRange().start;
      if (!found.sites.empty()) still = found.sites.front().value.getByteRange().start;
      if (!found.members.empty()) still = found.members.front().binding.getByteRange().start;
    } catch (const EditError&) {
      still = done.start;
    }
    if (!still) return;
    document_.splice(done.start, done.start + done.length, done.replaced, path);
    // The place is in the text as it was before the delete, which it is again.
    const size_t place =
        *still >= done.start + done.length ? *still - done.length + done.replaced.size() : *still;
    throw EditError(path,
                    "after the delete the path would lead here instead (a binding on the left of '//'?); the "
                    "delete is refused",
                    text(), place);
  }

  /// Undoes `done` and refuses the edit unless the value at `path` (its
  /// element at `element`, when given) is now the text `written`: an edit
  /// reports success only when it did what was asked.
  void reads_back(const Path& path, const Spliced& done, std::string_view written,
                  std::optional<size_t> element) {
    std::optional<std::string> why;
    try {
      Finder finder = this->finder();
      const Found found = finder.find(root_value(path), path);
      if (found.obstacle || found.sites.size() != 1 || !found.members.empty()) {
        why = "the path would no longer name one value";
      } else {
        ts::Node value = found.sites.front().value;
        if (element) {
          const std::vector<ts::Node> elements = finder.names().items(finder.unwrap(value));
          value = *element < elements.size() ? elements[*element] : ts::Node(TSNode{});
        }
        const std::string_view got = value.isNull() ? std::string_view() : value.getSourceRange(text());
        if (got != written && !is_followed_name(done, written, value))
          why = "what was written would not read back at this path";
      }
    } catch (const EditError&) {
      why = "the path would no longer name one value";
    }
    if (!why) return;
    const size_t place = done.start;
    document_.splice(done.start, done.start + done.length, done.replaced, path);
    throw EditError(path, *why + "; the edit is refused", text(), place);
  }

  Reader reader_;
  NixKinds kinds_;
  TextTree document_;
  Renderer renderer_;
};

}  // namespace Tesk::Nix::Edit
