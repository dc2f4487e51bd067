/// \file
/// Setting data onto a set or a list written out in the text by changing
/// only what differs. Members whose value stays are left as they are, with
/// their comments; changed members are edited in place, and one that is a
/// set or a list given a dict or a list is changed by difference again;
/// members no longer there are deleted as `remove` deletes them, new ones
/// added as `set` adds them. In a list the longest common run of equal
/// elements stays, and the rest is replaced, inserted or removed. Values are
/// seen as the finder sees them: through a call's set argument, `let`,
/// `rec`, `inherit` and variables, and a set may be spread over several
/// bindings. It is one edit: what is to change is decided on the text as it
/// is, then done; where any part is refused, the text goes back to what it
/// was.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/edit/edit_messages.hpp"
#include "tesk/nix/edit/errors.hpp"
#include "tesk/nix/edit/finder.hpp"
#include "tesk/nix/edit/items.hpp"
#include "tesk/nix/edit/layout.hpp"
#include "tesk/nix/edit/path.hpp"
#include "tesk/nix/edit/placement.hpp"
#include "tesk/nix/edit/render.hpp"
#include "tesk/nix/edit/same_data.hpp"
#include "tesk/nix/not_data_error.hpp"
#include "tesk/nix/reader.hpp"
#include "tesk/nix/value.hpp"
#include "tesk/utf8.hpp"

namespace Tesk::Nix::Edit {

/// Pairs `(i, j)`, both increasing, of a longest run of elements common to
/// two sequences of `m` and `n` elements, where `equal(i, j)` says whether
/// element `i` of the first is element `j` of the second. Equal elements at
/// both ends pair first; between them, where the table would pass
/// `MAX_CELLS`, nothing else pairs (the elements there are replaced).
template <typename Equal>
std::vector<std::pair<size_t, size_t>> longest_common_run(size_t m, size_t n, Equal equal) {
  constexpr size_t MAX_CELLS = size_t{1} << 22;
  std::vector<std::pair<size_t, size_t>> pairs;
  size_t head = 0;
  while (head < m && head < n && equal(head, head)) {
    pairs.emplace_back(head, head);
    ++head;
  }
  size_t tail = 0;
  while (tail < m - head && tail < n - head && equal(m - 1 - tail, n - 1 - tail)) ++tail;
  const size_t rows = m - head - tail, columns = n - head - tail;
  if (rows > 0 && columns > 0 && (rows + 1) * (columns + 1) <= MAX_CELLS) {
    // longest[i][j]: the longest common run of the middle's elements from i and from j on.
    std::vector<uint32_t> longest((rows + 1) * (columns + 1), 0);
    const auto at = [&](size_t i, size_t j) -> uint32_t& { return longest[i * (columns + 1) + j]; };
    for (size_t i = rows; i-- > 0;)
      for (size_t j = columns; j-- > 0;)
        at(i, j) = equal(head + i, head + j) ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    for (size_t i = 0, j = 0; i < rows && j < columns;) {
      if (at(i, j) == at(i + 1, j + 1) + 1 && equal(head + i, head + j)) {
        pairs.emplace_back(head + i++, head + j++);
      } else if (at(i + 1, j) >= at(i, j + 1)) {
        ++i;
      } else {
        ++j;
      }
    }
  }
  for (size_t k = tail; k > 0; --k) pairs.emplace_back(m - k, n - k);
  return pairs;
}

/// Sets data by difference on a document of type `Doc` (document.hpp), with
/// the document's own edits: a template so that the document can call it
/// from its `set` while this uses the document's members.
template <typename Doc>
class Difference {
 public:
  /// Whether setting `data` where `found` leads is done by difference: a
  /// dict onto a set written out (in one binding or over several), a list
  /// onto a list written out. Looks at nothing more for a scalar.
  static bool applies(Finder& finder, const Found& found, const NixValue& data) {
    return (data.is_attrset() || data.is_array()) && shape_of(finder, found, data) != Shape::other;
  }

  /// Changes `document` so that `force`d edits replace values that are not
  /// data, as `set` does.
  Difference(Doc& document, bool force) : doc_(document), force_(force) {}

  /// Sets the value at `path`, for which `applies` holds, to `wanted` by
  /// difference, and checks that the path then reads as `wanted`, member by
  /// member where the value holds more than data (a call around it, an
  /// `inherit`). Where any part is refused the text is restored; with
  /// `force` the value is then replaced whole, as `set` replaces it, and
  /// where that is refused too the first refusal is thrown.
  void set(const Path& path, const NixValue& wanted) {
    const std::string before = doc_.text();
    try {
      plan_all(path, wanted);
      for (const Change& change : changes_) apply(change);
      if (!reads_as(path, wanted))
        throw EditError(path, "what was written would not read back at this path; the edit is refused");
    } catch (const EditError&) {
      restore(before);
      if (!force_ || !replaced_whole(path, wanted)) throw;
    } catch (...) {
      restore(before);
      throw;
    }
  }

 private:
  enum class Shape { set, list, other };

  /// One edit of the plan, at `path`: a value replaced, added or removed,
  /// or in the list there a run of elements inserted (`values`, after its
  /// element `after`, first when none), removed (`count` elements from
  /// element `from`) or replaced (`replacements`: element and value), each
  /// run in one splice.
  struct Change {
    enum class Kind { replace, add, remove, insert, remove_elements, replace_elements } kind;
    Path path;
    const NixValue* value = nullptr;
    std::vector<const NixValue*> values = {};
    std::optional<size_t> after = std::nullopt;
    size_t from = 0, count = 0;
    std::vector<std::pair<size_t, const NixValue*>> replacements = {};
  };

  /// What `found` is, for `wanted`: a set written out, in one binding or
  /// over several (for a dict), a list written out (for a list), or neither.
  /// A set or list written empty (`{ }`, `[ ]`, not even a comment inside)
  /// is neither: it has nothing to keep, and is better replaced whole, laid
  /// out as `dumps` lays it out, than filled on its one line.
  static Shape shape_of(Finder& finder, const Found& found, const NixValue& wanted) {
    const NixKinds& kinds = finder.names().kinds();
    if (found.empty()) return Shape::other;
    if (found.sites.size() == 1 && found.members.empty() &&
        finder.unwrap(found.sites.front().value).getNamedChildCount() == 0)
      return Shape::other;
    if (wanted.is_array()) {
      const bool list = found.sites.size() == 1 && found.members.empty() &&
                        finder.unwrap(found.sites.front().value).getSymbol() == kinds.list;
      return list ? Shape::list : Shape::other;
    }
    if (!wanted.is_attrset()) return Shape::other;
    for (const Found::Site& site : found.sites)
      if (finder.unwrap(site.value).getSymbol() != kinds.attrset) return Shape::other;
    return Shape::set;
  }

  static Path joined(const Path& path, PathSegment segment) {
    Path longer = path;
    longer.push_back(std::move(segment));
    return longer;
  }

  // Deciding what changes, on the text as it is.

  void plan_all(const Path& path, const NixValue& wanted) {
    doc_.reader_.arena().reset();
    Finder finder = doc_.finder();
    const Found found = doc_.find_followable(finder, path);
    const std::optional<NixValue> old = read(finder, path, found);
    if (old && same_data(*old, wanted)) return;
    plan_found(finder, path, found, wanted, old ? &*old : nullptr);
  }

  /// Plans setting the value at `path` to `wanted`; `old` is its data, or
  /// null where it is not data.
  void plan(const Path& path, const NixValue& wanted, const NixValue* old) {
    if (old && same_data(*old, wanted)) return;
    Finder finder = doc_.finder();
    const Found found = doc_.find_followable(finder, path);
    plan_found(finder, path, found, wanted, old);
  }

  void plan_found(Finder& finder, const Path& path, const Found& found, const NixValue& wanted,
                  const NixValue* old) {
    switch (shape_of(finder, found, wanted)) {
      case Shape::set: return plan_set(finder, path, found, wanted, old);
      case Shape::list: return plan_list(finder, path, found, wanted, old);
      case Shape::other: break;
    }
    if (found.sites.size() == 1 && found.members.empty())
      return changes_.push_back({Change::Kind::replace, path, &wanted});
    // A member spread over several bindings gives way to one binding of the new value.
    if (found.empty()) throw doc_.not_found(path, found);
    refuse_removing_code(finder, path, found, old);
    changes_.push_back({Change::Kind::remove, path});
    changes_.push_back({Change::Kind::add, path, &wanted});
  }

  void plan_set(Finder& finder, const Path& path, const Found& found, const NixValue& wanted,
                const NixValue* old) {
    std::vector<std::string> names;
    std::vector<std::optional<NixValue>> read_members;  // where the whole is not data
    std::vector<const NixValue*> members;
    if (old && old->is_attrset()) {
      for (const auto& [name, member] : old->as_attrset()) {
        names.emplace_back(name);
        members.push_back(&member);
      }
    } else {
      names = member_names(finder, path, found);
      for (const std::string& name : names) read_members.push_back(read_at(joined(path, name)));
      for (const std::optional<NixValue>& member : read_members)
        members.push_back(member ? &*member : nullptr);
    }
    const std::unordered_set<std::string_view> had(names.begin(), names.end());
    std::unordered_map<std::string_view, const NixValue*> kept;
    // New members first: a set whose members all go keeps its layout for the new ones.
    for (const auto& [name, member] : wanted.as_attrset()) {
      if (had.contains(name)) {
        kept.emplace(name, &member);
      } else {
        changes_.push_back({Change::Kind::add, joined(path, std::string(name)), &member});
      }
    }
    for (size_t i = 0; i < names.size(); ++i) {
      const Path member_path = joined(path, names[i]);
      if (const auto found_member = kept.find(names[i]); found_member != kept.end()) {
        plan(member_path, *found_member->second, members[i]);
      } else {
        refuse_removing_code(member_path, members[i]);
        changes_.push_back({Change::Kind::remove, member_path});
      }
    }
  }

  void plan_list(Finder& finder, const Path& path, const Found& found, const NixValue& wanted,
                 const NixValue* old) {
    std::vector<std::optional<NixValue>> read_elements;  // where the whole is not data
    std::vector<const NixValue*> elements;
    if (old && old->is_array()) {
      for (const NixValue& element : old->as_array()) elements.push_back(&element);
    } else {
      const size_t count = finder.names().items(finder.unwrap(found.sites.front().value)).size();
      for (size_t i = 0; i < count; ++i)
        read_elements.push_back(read_at(joined(path, static_cast<int64_t>(i))));
      for (const std::optional<NixValue>& element : read_elements)
        elements.push_back(element ? &*element : nullptr);
    }
    const nix::array& news = wanted.as_array();
    std::vector<size_t> old_hashes, new_hashes;
    for (const NixValue* element : elements) old_hashes.push_back(element ? data_hash(*element) : 0);
    for (const NixValue& element : news) new_hashes.push_back(data_hash(element));
    // An element that is not data equals nothing.
    const auto equal = [&](size_t i, size_t j) {
      return elements[i] && old_hashes[i] == new_hashes[j] && same_data(*elements[i], news[j]);
    };
    std::vector<std::pair<size_t, size_t>> pairs = longest_common_run(elements.size(), news.size(), equal);
    pairs.emplace_back(elements.size(), news.size());  // the end, after the last gap
    // Between two kept elements, a gap: old elements a…b, new ones c…d. The
    // last gap first, so that the indexes before each change stay valid.
    for (size_t k = pairs.size(); k-- > 0;) {
      const size_t a = k == 0 ? 0 : pairs[k - 1].first + 1, b = pairs[k].first;
      const size_t c = k == 0 ? 0 : pairs[k - 1].second + 1, d = pairs[k].second;
      const size_t replaced = std::min(b - a, d - c);
      if (d - c > replaced) {
        Change inserted{Change::Kind::insert, path};
        for (size_t j = c + replaced; j < d; ++j) inserted.values.push_back(&news[j]);
        inserted.after = b > a ? std::optional(b - 1) : a > 0 ? std::optional(a - 1) : std::nullopt;
        changes_.push_back(std::move(inserted));
      }
      if (b - a > replaced) {
        for (size_t i = a + replaced; i < b; ++i)
          refuse_removing_code(joined(path, static_cast<int64_t>(i)), elements[i]);
        Change removed{Change::Kind::remove_elements, path};
        removed.from = a + replaced;
        removed.count = b - a - replaced;
        changes_.push_back(std::move(removed));
      }
      // Elements of plain data that are no set or list given a dict or a
      // list are replaced in one splice: one at a time, each would reparse.
      Change replacing{Change::Kind::replace_elements, path};
      for (size_t i = replaced; i-- > 0;) {
        const NixValue* before = elements[a + i];
        const NixValue& after = news[c + i];
        if (old && old->is_array() && !(before->is_attrset() && after.is_attrset()) &&
            !(before->is_array() && after.is_array())) {
          // Equal where the run was not looked for between the equal ends (see `longest_common_run`).
          if (!same_data(*before, after))
            replacing.replacements.emplace(replacing.replacements.begin(), a + i, &after);
        } else {
          plan(joined(path, static_cast<int64_t>(a + i)), after, before);
        }
      }
      if (!replacing.replacements.empty()) changes_.push_back(std::move(replacing));
    }
  }

  /// Refuses, unless `force`, to remove the value at `path` when it is not
  /// data (`old` null): that would cut a link its author made.
  void refuse_removing_code(const Path& path, const NixValue* old) {
    if (old || force_) return;
    Finder finder = doc_.finder();
    refuse_removing_code(finder, path, doc_.find_followable(finder, path), old);
  }

  void refuse_removing_code(Finder& finder, const Path& path, const Found& found, const NixValue* old) {
    if (old || force_) return;
    std::optional<NotDataError> why;
    if (!read(finder, path, found, &why) && why) throw not_data_refusal(path, *why, doc_.text());
  }

  /// The names the set at `path` defines, seen in `found`, in the order of
  /// the text, each once.
  std::vector<std::string> member_names(Finder& finder, const Path& path, const Found& found) const {
    const Names& names = finder.names();
    const NixKinds& kinds = names.kinds();
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    const auto add = [&](const std::string& name) {
      if (seen.insert(name).second) out.push_back(name);
    };
    std::vector<std::pair<uint32_t, std::string>> placed;  // where each name is defined, and the name
    for (const Found::Site& site : found.sites) {
      for (ts::Node item : names.items(finder.unwrap(site.value))) {
        if (item.getSymbol() == kinds.inherit) {
          names.for_each_inherited(item, [&](ts::Node inherited, const std::string& name) {
            placed.emplace_back(inherited.getByteRange().start, name);
          });
          continue;
        }
        const std::optional<std::vector<std::string>> attrpath =
            names.names_of(item.getChildByFieldId(kinds.path));
        if (!attrpath)
          throw EditError(path, "an attribute name that needs evaluation, so the set's names are not known",
                          doc_.text(), item.getByteRange().start);
        placed.emplace_back(item.getByteRange().start, attrpath->front());
      }
    }
    for (const Found::Member& member : found.members) {
      const std::vector<std::string> attrpath = *names.names_of(member.binding.getChildByFieldId(kinds.path));
      placed.emplace_back(member.binding.getByteRange().start, attrpath[member.covered]);
    }
    std::stable_sort(placed.begin(), placed.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [start, name] : placed) add(name);
    return out;
  }

  /// The data at `path` as `get` reads it, or none where it is not data,
  /// with why in `why`. Leaves the reader's arena as it is.
  std::optional<NixValue> read(Finder& finder, const Path& path, const Found& found,
                               std::optional<NotDataError>* why = nullptr) {
    if (found.obstacle && found.obstacle->is_target) {
      if (why) why->emplace(doc_.text(), found.obstacle->node.getByteRange().start, found.obstacle->what);
      return std::nullopt;
    }
    doc_.throw_obstacle(path, found);
    if (found.empty()) throw doc_.not_found(path, found);
    try {
      if (found.sites.size() == 1 && found.members.empty())
        return doc_.reader_.read_node(found.sites.front().value, doc_.text(), ReadMode::strict);
      return doc_.merged(finder, path, found, ReadMode::strict);
    } catch (const NotDataError& error) {
      if (why) *why = error;
      return std::nullopt;
    }
  }

  std::optional<NixValue> read_at(const Path& path) {
    Finder finder = doc_.finder();
    return read(finder, path, finder.find(doc_.root_value(path), path));
  }

  // Doing it.

  void apply(const Change& change) {
    if (change.kind == Change::Kind::remove) return doc_.remove(change.path);
    Finder finder = doc_.finder();
    if (change.kind == Change::Kind::insert) return insert(finder, change.path, change.after, change.values);
    if (change.kind == Change::Kind::remove_elements)
      return remove_elements(finder, change.path, change.from, change.count);
    if (change.kind == Change::Kind::replace_elements)
      return replace_elements(finder, change.path, change.replacements);
    // A new member of the document's value goes there, whatever a `let` around it binds.
    const bool own_names = change.kind != Change::Kind::add || change.path.size() > 1;
    const Found found = finder.find(doc_.root_value(change.path), change.path, own_names);
    doc_.throw_obstacle(change.path, found);
    doc_.set_found(finder, change.path, found, NewValue::of_data(*change.value), force_,
                   change.kind == Change::Kind::add);
  }

  /// The list at `path` and its elements.
  std::pair<ts::Node, std::vector<ts::Node>> list_at(Finder& finder, const Path& path) {
    const Found found = doc_.find_followable(finder, path);
    if (found.sites.size() != 1 || !found.members.empty()) throw several_bindings(doc_.text(), path, found);
    const ts::Node list = finder.unwrap(found.sites.front().value);
    return {list, finder.names().items(list)};
  }

  /// Inserts `values` into the list at `path` after its element `after`,
  /// or first, each as `append` writes an element.
  void insert(Finder& finder, const Path& path, std::optional<size_t> after,
              const std::vector<const NixValue*>& values) {
    const auto [list, elements] = list_at(finder, path);
    if (after && *after >= elements.size())
      throw EditError(path, "the list has fewer elements than the edit expects; the edit is refused");
    const std::string& text = doc_.text();
    Items items(doc_.document_, finder.names());
    const auto [open, close] = items.delimiters(list);
    const bool one_line = line_start(text, open) == line_start(text, close);
    const auto written = [&](std::string_view indentation, bool line_ends) {
      std::string out;
      for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0)
          out += one_line ? std::string(" ") : std::string(line_break_of(text)) + std::string(indentation);
        const Rendered rendered =
            doc_.renderer_.render(NewValue::of_data(*values[i]), indentation, true, ts::Node(TSNode{}));
        const bool last = i + 1 == values.size();
        out +=
            rendered.with_trailer("", last ? line_ends : !one_line, doc_.renderer_.line_break(), indentation);
      }
      return out;
    };
    if (after || elements.empty()) {
      items.insert(path, list, after ? std::optional(elements[*after]) : std::nullopt, written,
                   doc_.renderer_.step());
      return;
    }
    insert_before(items, text, path, list, elements.front(), written);
  }

  /// Removes `count` elements of the list at `path` from element `from`, as
  /// `remove` removes an element.
  void remove_elements(Finder& finder, const Path& path, size_t from, size_t count) {
    const auto [list, elements] = list_at(finder, path);
    if (from + count > elements.size())
      throw EditError(path, "the list has fewer elements than the edit expects; the edit is refused");
    std::vector<std::pair<ts::Node, ts::Node>> removed;
    for (size_t i = from; i < from + count; ++i) removed.emplace_back(elements[i], list);
    Items(doc_.document_, finder.names()).remove(path, removed);
  }

  /// Replaces elements of the list at `path` (by index, in order) by the
  /// values given, as `set` writes an element, keeping the text between them.
  void replace_elements(Finder& finder, const Path& path,
                        const std::vector<std::pair<size_t, const NixValue*>>& replacements) {
    const auto [list, elements] = list_at(finder, path);
    if (replacements.back().first >= elements.size())
      throw EditError(path, "the list has fewer elements than the edit expects; the edit is refused");
    const std::string& text = doc_.text();
    const size_t from = elements[replacements.front().first].getByteRange().start;
    const size_t to = elements[replacements.back().first].getByteRange().end;
    std::string spliced;
    // A name or a number next to another would lex as one token with it (`[(1)(2)]`).
    const auto append = [&](std::string_view piece) {
      const char before = spliced.empty() ? (from > 0 ? text[from - 1] : ' ') : spliced.back();
      if (!piece.empty() && Doc::is_name_char(before) && Doc::is_name_char(piece.front())) spliced += ' ';
      spliced += piece;
    };
    size_t at = from;
    for (const auto& [index, value] : replacements) {
      const ts::Node element = elements[index];
      const ts::Extent<uint32_t> range = element.getByteRange();
      append(std::string_view(text).substr(at, range.start - at));
      const std::string_view indentation = indentation_at(text, range.start);
      const Rendered rendered = doc_.renderer_.render(NewValue::of_data(*value), indentation, true, element);
      append(rendered.with_trailer("", line_ends_after(text, range.end), doc_.renderer_.line_break(),
                                   indentation));
      at = range.end;
    }
    if (to < text.size() && Doc::is_name_char(spliced.back()) && Doc::is_name_char(text[to])) spliced += ' ';
    Items(doc_.document_, finder.names()).splice(from, to, spliced, path);
  }

  /// Whether the value at `path` reads as `wanted`: as data, or, where it
  /// holds more than data (or `wanted` holds expressions), member by member
  /// and element by element; an expression as its text, in parentheses or not.
  bool reads_as(const Path& path, const NixValue& wanted) {
    Finder finder = doc_.finder();
    const Found found = finder.find(doc_.root_value(path), path);
    if (found.obstacle || found.empty()) return false;
    if (wanted.is_expression()) {
      if (found.sites.size() != 1 || !found.members.empty()) return false;
      const std::string_view got = found.sites.front().value.getSourceRange(doc_.text());
      const std::string_view body = wanted.as_expression().view().body();
      return got == body || (got.size() == body.size() + 2 && got.front() == '(' && got.back() == ')' &&
                             got.substr(1, body.size()) == body);
    }
    if (const std::optional<NixValue> data = read(finder, path, found); data && same_data(*data, wanted))
      return true;
    switch (shape_of(finder, found, wanted)) {
      case Shape::set: {
        const std::vector<std::string> names = member_names(finder, path, found);
        if (names.size() != wanted.as_attrset().size()) return false;
        std::unordered_map<std::string_view, const NixValue*> members;
        for (const auto& [name, member] : wanted.as_attrset()) members.emplace(name, &member);
        return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
          const auto member = members.find(name);
          return member != members.end() && reads_as(joined(path, name), *member->second);
        });
      }
      case Shape::list: {
        const nix::array& elements = wanted.as_array();
        if (finder.names().items(finder.unwrap(found.sites.front().value)).size() != elements.size())
          return false;
        for (size_t i = 0; i < elements.size(); ++i)
          if (!reads_as(joined(path, static_cast<int64_t>(i)), elements[i])) return false;
        return true;
      }
      case Shape::other: return false;
    }
    return false;
  }

  /// Puts the text back to `before` with one splice of what differs.
  void restore(const std::string& before) {
    const std::string& now = doc_.text();
    if (now == before) return;
    const size_t shorter = std::min(now.size(), before.size());
    size_t start = 0;
    while (start < shorter && now[start] == before[start]) ++start;
    size_t tail = 0;
    while (tail < shorter - start && now[now.size() - 1 - tail] == before[before.size() - 1 - tail]) ++tail;
    while (!utf8::is_boundary(now, start)) --start;
    while (!utf8::is_boundary(now, now.size() - tail)) --tail;
    doc_.document_.splice(start, now.size() - tail,
                          std::string_view(before).substr(start, before.size() - tail - start));
  }

  /// Replaces the value at `path` whole, as `set` does; false where refused.
  bool replaced_whole(const Path& path, const NixValue& wanted) {
    try {
      Finder finder = doc_.finder();
      const Found found = doc_.find_followable(finder, path);
      doc_.set_found(finder, path, found, NewValue::of_data(wanted), force_, false);
      return true;
    } catch (const EditError&) {
      return false;
    }
  }

  Doc& doc_;
  bool force_;
  std::vector<Change> changes_;
};

}  // namespace Tesk::Nix::Edit
