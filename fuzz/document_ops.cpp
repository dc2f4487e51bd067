// The document's own operations: a document that parses, wrapped now and
// then in what moves its value away from its paths (a `let`, an `inherit`,
// a `//`, a function's default, a `rec` set), takes a series of `get`,
// `set` (now and then beside a sibling), `delete`, `append`, `insert`,
// `rename`, `locate`, `keys` and `contains` calls at paths made of the
// names in its text (its attributes and the names it binds), list indexes
// and random names, with random data or a span of the text as the value.
// After every call nothing has crashed; a call that throws leaves text and
// tree as they were; an edit kept leaves the tree a fresh parse of the new
// text gives, and the path reads back as what was set (the element
// inserted, the renamed path as the old value); `contains` says a path
// names nothing exactly where `get` finds nothing, and no name `keys`
// lists is one it says is missing.
//
// The input is the document, then a NUL and the script of calls; without a
// NUL the document's own bytes are the script, so that every seed runs.
// With DOCUMENT_OPS_TRACE set, each call is shown on stderr as it starts.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/nix/edit/document.hpp"
#include "tesk/nix/edit/path.hpp"
#include "tesk/nix/edit/placement.hpp"
#include "tesk/nix/expression_facts.hpp"
#include "tesk/nix/not_data_error.hpp"
#include "tesk/nix/syntax_error.hpp"
#include "tesk/nix/value.hpp"
#include "tesk/nix/writer.hpp"
#include "tesk/utf8.hpp"
#include "trees.hpp"
#include "value_builder.hpp"

namespace {

using Tesk::Nix::NixValue;
using Tesk::Nix::Edit::Document;
using Tesk::Nix::Edit::Neighbour;
using Tesk::Nix::Edit::NewValue;
using Tesk::Nix::Edit::Path;

constexpr int MAX_CALLS = 12;
constexpr size_t MAX_PATH = 5;
constexpr size_t MAX_SPAN = 48;
constexpr size_t MAX_TEXT = 1 << 15;
constexpr fuzz::ValueLimits VALUE_LIMITS{.nesting = 3, .members = 4, .text = 16};

bool starts_name(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool continues_name(char c) { return starts_name(c) || (c >= '0' && c <= '9') || c == '\'' || c == '-'; }

/// The names written in `text`, each once, in order: its attributes and
/// the names it binds and uses (keywords too, which paths may name quoted).
std::vector<std::string> names_in(std::string_view text) {
  std::vector<std::string> names;
  for (size_t i = 0; i < text.size();) {
    if (!starts_name(text[i]) || (i > 0 && continues_name(text[i - 1]))) {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && continues_name(text[end])) ++end;
    std::string name(text.substr(i, end - i));
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    i = end;
  }
  return names;
}

std::string name(FuzzedDataProvider& script, const std::vector<std::string>& names) {
  if (!names.empty() && script.ConsumeIntegralInRange(0, 3) != 0)
    return names[script.ConsumeIntegralInRange<size_t>(0, names.size() - 1)];
  std::string random = script.ConsumeRandomLengthString(8);
  // No name holds a NUL, which Nix cannot write.
  std::replace(random.begin(), random.end(), '\0', '\x01');
  return Tesk::utf8::is_valid(random) ? random : "x";
}

/// `source` with its value moved away from the paths into it, by a
/// construct the script picks; as it is when the script picks none.
std::string wrapped(FuzzedDataProvider& script, std::string_view source) {
  const std::vector<std::string> names = names_in(source);
  const std::string inner = "(\n" + std::string(source) + "\n)";
  const std::string a = name(script, names), b = name(script, names);
  switch (script.ConsumeIntegralInRange(0, 11)) {
    case 0: return "let _w = " + inner + "; in _w";
    case 1: return "let _w = " + inner + "; in { inherit (_w) " + a + " " + b + "; }";
    case 2: return "let " + a + " = " + inner + "; in { inherit " + a + "; }";
    case 3: return inner + " // { " + a + " = 1; }";
    case 4: return "{ " + a + " = 1; } // " + inner;
    case 5: return "{ _w ? " + inner + " }: _w";
    case 6: return "rec { _w = " + inner + "; " + a + " = _w." + b + "; }";
    case 7: return "let _w = " + inner + "; in { " + a + " = _w; " + b + " = _w." + a + "; }";
    default: return std::string(source);
  }
}

/// A path of names from `names`, random names and list indexes.
Path random_path(FuzzedDataProvider& script, const std::vector<std::string>& names) {
  Path path;
  const size_t length = script.ConsumeIntegralInRange<size_t>(0, MAX_PATH);
  for (size_t i = 0; i < length; ++i) {
    if (script.ConsumeIntegralInRange(0, 4) == 0)
      path.emplace_back(script.ConsumeIntegralInRange<int64_t>(-3, 4));
    else
      path.emplace_back(name(script, names));
  }
  return path;
}

/// An expression for `set` and `append`: a span of the text, a name or
/// random bytes; empty when it is not one whole expression, which the
/// module refuses before it reaches the document.
std::string random_expression(FuzzedDataProvider& script, std::string_view text,
                              const std::vector<std::string>& names) {
  std::string expression;
  switch (script.ConsumeIntegralInRange(0, 2)) {
    case 0: {
      const size_t start = script.ConsumeIntegralInRange<size_t>(0, text.size());
      expression = text.substr(start, script.ConsumeIntegralInRange<size_t>(0, MAX_SPAN));
      break;
    }
    case 1: expression = name(script, names); break;
    default: expression = script.ConsumeRandomLengthString(MAX_SPAN);
  }
  if (!Tesk::utf8::is_valid(expression)) return {};
  try {
    Document(expression).locate({});
  } catch (const std::exception&) {
    return {};
  }
  return expression;
}

/// Whether `expression` uses a name: where it is written, a path may
/// follow the name out of it.
bool uses_a_name(std::string_view expression) {
  const ts::Tree alone = fuzz::reader().parse_tree(expression);
  std::vector<ts::Node> pending{alone.getRootNode()};
  while (!pending.empty()) {
    const ts::Node node = pending.back();
    pending.pop_back();
    for (const ts::Node child : ts::Children{node}) {
      if (child.getType() == "identifier" && node.getType() != "attrpath") return true;
      pending.push_back(child);
    }
  }
  return false;
}

/// Whether `range` of `text` lies in the `size` bytes at `at`, or is them
/// in the parentheses an edit puts around an expression that would not be
/// one list element (with the line break after a final comment).
bool holds(std::string_view text, size_t at, size_t size, ts::Extent<size_t> range) {
  const size_t end = at + size;
  if (at <= range.start && range.end <= end) return true;
  return at > 0 && range.start == at - 1 && text[at - 1] == '(' && range.end > end &&
         text[range.end - 1] == ')' &&
         text.substr(end, range.end - 1 - end).find_first_not_of(" \t\r\n") == std::string_view::npos;
}

/// How many elements the list at `path` has, as paths to them find them.
size_t list_size(Document& document, const Path& path) {
  size_t size = 0;
  try {
    for (;; ++size) {
      Path element = path;
      element.emplace_back(static_cast<int64_t>(size));
      document.locate(element);
    }
  } catch (const std::exception&) {
  }
  return size;
}

/// One document under a series of calls, and what was called, which a
/// broken property shows.
class Session {
 public:
  explicit Session(std::string text) : document_(text) { show("on: " + text + "\n"); }

  Document& document() { return document_; }

  [[noreturn]] void fail(const std::string& what) const {
    fuzz::fail(what.c_str(), document_.text(), trace_);
  }

  void record(std::string_view call, const Path& path, std::string_view written, bool force, bool create) {
    std::string line = std::string(call) + " " + Tesk::Nix::Edit::show(path);
    if (!written.empty()) line += " = " + std::string(written);
    show(line + (force ? " force" : "") + (create ? "" : " no-create") + "\n");
  }

  /// Reads back an edit kept: the path, or its list's element `element`
  /// after an append or an insert, is the data written; or it lies in the
  /// expression written (paths see through what wraps a value), unless the
  /// expression uses a name, which the path may follow elsewhere.
  void require_read_back(const Path& path, std::optional<size_t> element, const NixValue* data,
                         std::string_view expression) {
    Path where = path;
    if (element) where.emplace_back(static_cast<int64_t>(*element));
    const std::string_view text = document_.text();
    try {
      if (data) {
        if (!reads_as(where, *data)) fail("the path does not read back as what was written");
        return;
      }
      const auto range = document_.locate(where);
      for (size_t at = text.find(expression); at != std::string_view::npos;
           at = text.find(expression, at + 1))
        if (holds(text, at, expression.size(), range)) return;
      if (!uses_a_name(expression)) fail("the path does not lead into the expression written");
    } catch (const std::exception& e) {
      fail(std::string("the path written does not read back: ") + e.what());
    }
  }

  /// Lists the names at `path`: each once, and none that `contains` says
  /// is missing (it may refuse one: it follows `//` less far than `keys`).
  void require_keys_named(const Path& path) {
    const std::vector<std::string> names = document_.keys(path);
    for (size_t i = 0; i < names.size(); ++i) {
      if (std::find(names.begin(), names.begin() + static_cast<ptrdiff_t>(i), names[i]) !=
          names.begin() + static_cast<ptrdiff_t>(i))
        fail("keys listed a name twice");
      Path member = path;
      member.emplace_back(names[i]);
      try {
        if (!document_.contains(member)) fail("keys listed a name that contains says is missing");
      } catch (const Tesk::Nix::Edit::EditError&) {
      }
    }
  }

  /// `contains` is false exactly where `get` finds nothing.
  void require_contains_as_get_finds(const Path& path) {
    const bool found = document_.contains(path);
    bool missing = false;
    try {
      document_.get(path);
    } catch (const Tesk::Nix::Edit::PathNotFound&) {
      missing = true;
    } catch (const std::exception&) {
    }
    if (missing == found) fail("contains and get disagree on whether the path names something");
  }

 private:
  /// Whether `where` reads as `data`: as `get` reads it, in any order of a
  /// set's members (a set by difference keeps the order of those it keeps),
  /// or member by member where the value holds more than data (a call
  /// around a set, an `inherit`), which a set by difference leaves there.
  bool reads_as(const Path& where, const NixValue& data) {
    try {
      return fuzz::same_value(document_.get(where), data, false);
    } catch (const Tesk::Nix::NotDataError&) {
      Path inner = where;
      inner.emplace_back(int64_t{0});
      if (data.is_attrset()) {
        for (const auto& [name, member] : data.as_attrset()) {
          inner.back() = std::string(name);
          if (!reads_as(inner, member)) return false;
        }
        return true;
      }
      if (!data.is_array()) throw;
      for (size_t i = 0; i < data.as_array().size(); ++i) {
        inner.back() = static_cast<int64_t>(i);
        if (!reads_as(inner, data.as_array()[i])) return false;
      }
      return true;
    }
  }

  void show(const std::string& line) {
    trace_ += line;
    // For a crash, which stops the process before a property can show the calls.
    if (std::getenv("DOCUMENT_OPS_TRACE")) std::fprintf(stderr, "%s", line.c_str());
  }

  Document document_;
  std::string trace_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [source, script_bytes] = fuzz::split_at_nul(data, size);
  if (!Tesk::utf8::is_valid(source)) return 0;
  FuzzedDataProvider script(reinterpret_cast<const uint8_t*>(script_bytes.data()), script_bytes.size());
  std::optional<Session> session;
  fuzz::reader();  // loads the language
  try {
    session.emplace(wrapped(script, source));
  } catch (const Tesk::Nix::SyntaxError&) {
    return 0;
  }
  Document& document = session->document();
  Tesk::Nix::Arena arena(4096);
  static constexpr std::string_view CALLS[] = {"get",    "set",    "delete", "append",  "locate",
                                               "insert", "rename", "keys",   "contains"};
  for (int i = 0; i < MAX_CALLS && script.remaining_bytes() > 0 && document.text().size() < MAX_TEXT; ++i) {
    const std::string before = document.text();
    const std::vector<std::string> names = names_in(before);
    const int call = script.ConsumeIntegralInRange(0, 8);
    const Path path = random_path(script, names);
    std::optional<NixValue> value;
    std::string expression;
    if (call == 1 || call == 3 || call == 5) {
      if (script.ConsumeIntegralInRange(0, 3) == 0) {
        expression = random_expression(script, before, names);
        if (expression.empty()) continue;
      } else {
        value = fuzz::ValueBuilder(script, arena, VALUE_LIMITS).build();
      }
    }
    if (!expression.empty()) {
      // An expression is a leaf of its text, with the facts a NixExpr finds when it is made.
      const ts::Tree tree = fuzz::reader().parse_tree(expression);
      const std::optional<Tesk::Nix::ExpressionFacts> facts =
          Tesk::Nix::facts_of_text(fuzz::reader().kinds(), tree.getRootNode(), expression);
      if (!facts) continue;
      value = NixValue(Tesk::Nix::NixExpression{Tesk::Nix::NixStr(expression, arena), *facts});
    }
    const NewValue written = value ? NewValue::of_data(*value) : NewValue{};
    const bool force = script.ConsumeBool(), create = script.ConsumeBool();
    std::optional<Neighbour> neighbour;
    if (call == 1 && script.ConsumeBool()) neighbour = Neighbour{name(script, names), script.ConsumeBool()};
    const auto index = script.ConsumeIntegralInRange<int64_t>(-4, 4);
    const std::string new_name = call == 6 ? name(script, names) : std::string();
    // What the path names before the call, to compare with what its element or new name names after.
    const size_t size = call == 3 || call == 5 ? list_size(document, path) : 0;
    // Written out at once: the value lives in the arena that the next `get` resets.
    std::optional<std::string> renamed_value;
    if (call == 6) {
      try {
        renamed_value = Tesk::Nix::Writer().write(document.get(path));
      } catch (const std::exception&) {
      }
    }
    std::string shown = value ? Tesk::Nix::Writer().write(*value) : expression;
    if (call == 5) shown = "at " + std::to_string(index) + ": " + shown;
    if (call == 6) shown = "to " + new_name;
    if (neighbour) shown += (neighbour->after ? " after " : " before ") + neighbour->name;
    session->record(CALLS[call], path, shown, force, create);
    const ts::Tree old_tree = document.tree().copy();
    try {
      switch (call) {
        case 0: document.get(path); break;
        case 1: document.set(path, written, force, create, neighbour); break;
        case 2: document.remove(path); break;
        case 3: document.append(path, written); break;
        case 5: document.insert(path, index, written); break;
        case 6: document.rename(path, new_name); break;
        case 7: session->require_keys_named(path); break;
        case 8: session->require_contains_as_get_finds(path); break;
        default: {
          const auto range = document.locate(path);
          if (range.start > range.end || range.end > before.size())
            session->fail("locate placed a value outside the text");
          break;
        }
      }
    } catch (const std::exception&) {
      if (document.text() != before) session->fail("a call that threw changed the text");
      fuzz::require_same_tree(document.tree(), old_tree, "a call that threw changed the tree", before);
      continue;
    }
    if (call == 0 || call == 4 || call >= 7) {
      if (document.text() != before) session->fail("a reading call changed the text");
      continue;
    }
    const ts::Tree fresh = fuzz::fresh_parse(document.text());
    if (!fresh) session->fail("an edit was kept, and its text does not parse");
    fuzz::require_same_tree(document.tree(), fresh, "the edited tree is not a fresh parse's",
                            document.text());
    if (call == 6) {
      Path renamed = path;
      renamed.back() = new_name;
      try {
        document.locate(renamed);
        if (renamed_value && Tesk::Nix::Writer().write(document.get(renamed)) != *renamed_value)
          session->fail("the renamed path does not read as the old value");
      } catch (const std::exception& e) {
        session->fail(std::string("the renamed path does not read back: ") + e.what());
      }
      continue;
    }
    if (call != 2) {
      const std::optional<size_t> element = call == 3 ? std::optional(size)
                                            : call == 5
                                                ? std::optional(Tesk::Nix::Edit::insertion_index(index, size))
                                                : std::nullopt;
      session->require_read_back(path, element, expression.empty() ? &*value : nullptr, expression);
    }
  }
  return 0;
}
