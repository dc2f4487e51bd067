/// \file
/// The Nix reader: parses text with the tree-sitter Nix grammar and walks the
/// tree into a `NixValue` whose containers live in the reader's arena.
#pragma once

#include <dlfcn.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk/_intern/dlopen_parser.hpp"
#include "tesk/collections/arena.hpp"
#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/file_io/ops.hpp"
#include "tesk/nix/value.hpp"

#ifndef TESK_NIX_PARSER_BAKED_PATH
#error "TESK_NIX_PARSER_BAKED_PATH must name the installed grammar library"
#endif

namespace Tesk::Nix {

/// Raised for text the grammar marks as malformed. `lineno` and `colno` are
/// 1-based (`colno` counts characters, UTF-8 sequences as one), `pos` is the
/// 0-based byte offset of the first error in the source.
struct SyntaxError : std::runtime_error {
  /// The message without the position.
  static constexpr const char* MESSAGE =
      "nix reader: syntax error in input (unsupported construct or malformed source)";

  SyntaxError(size_t lineno_, size_t colno_, size_t pos_)
      : std::runtime_error(std::string(MESSAGE) + " at line " + std::to_string(lineno_) + ", column " +
                           std::to_string(colno_)),
        lineno(lineno_),
        colno(colno_),
        pos(pos_) {}

  size_t lineno;
  size_t colno;
  size_t pos;
};

/// The grammar's node kinds and fields the reader walks by, resolved by name
/// once per language so that the walk compares 16-bit numbers.
struct NixKinds {
  ts::Symbol identifier, integer, floating, comment, attrset, binding, list, string, indented_string, boolean,
      negation, parenthesized, interpolation;
  ts::FieldId path, value;

  /// Throws std::runtime_error naming the first kind or field the grammar lacks.
  static NixKinds resolve(ts::Language language) {
    NixKinds kinds{};
    const std::pair<std::string_view, ts::Symbol NixKinds::*> symbols[] = {
        {"identifier", &NixKinds::identifier},
        {"integer", &NixKinds::integer},
        {"float", &NixKinds::floating},
        {"comment", &NixKinds::comment},
        {"attrset", &NixKinds::attrset},
        {"binding", &NixKinds::binding},
        {"list", &NixKinds::list},
        {"string", &NixKinds::string},
        {"indented_string", &NixKinds::indented_string},
        {"boolean", &NixKinds::boolean},
        {"negation", &NixKinds::negation},
        {"parenthesized", &NixKinds::parenthesized},
        {"interpolation", &NixKinds::interpolation},
    };
    for (const auto& [name, member] : symbols) {
      kinds.*member = language.getSymbolForName(name, true);
      if (kinds.*member == 0)
        throw std::runtime_error("nix reader: the grammar has no node kind '" + std::string(name) + "'");
    }
    const std::pair<std::string_view, ts::FieldId NixKinds::*> fields[] = {
        {"path", &NixKinds::path},
        {"value", &NixKinds::value},
    };
    for (const auto& [name, member] : fields) {
      kinds.*member = language.getFieldIdForName(name);
      if (kinds.*member == 0)
        throw std::runtime_error("nix reader: the grammar has no field '" + std::string(name) + "'");
    }
    return kinds;
  }
};

namespace detail {

/// Where a grammar library sits beside the installed package that holds this
/// code: <site-packages>/tesk/libs/<file name of the baked path>, found from
/// the extension module's own file (<site-packages>/codec_vop/nix/_cpp/).
/// Empty when the module's file is unknown.
inline std::string grammar_beside_module(const char* baked_path) {
  static const char marker = 0;
  Dl_info info{};
  if (dladdr(&marker, &info) == 0 || info.dli_fname == nullptr) return {};
  const pathlib::Path site_packages = pathlib::Path(info.dli_fname).parent().parent().parent().parent();
  return (site_packages / pathlib::Path("tesk") / pathlib::Path("libs") /
          pathlib::Path(pathlib::Path(baked_path).filename()))
      .string();
}

/// 1-based line and character column of byte `pos` in `source`.
inline std::pair<size_t, size_t> line_and_column(std::string_view source, size_t pos) {
  const std::string_view before = source.substr(0, pos);
  size_t lineno = 1;
  for (char c : before) lineno += c == '\n';
  const size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
  size_t colno = 1;
  for (char c : before.substr(line_start)) colno += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return {lineno, colno};
}

/// The first error or missing node beneath `root`, which has an error.
inline ts::Node first_error(ts::Node root) {
  ts::Node node = root;
  while (!node.isError() && !node.isMissing()) {
    std::optional<ts::Node> erroneous;
    for (ts::Node child : ts::Children{node}) {
      if (child.hasError()) {
        erroneous = child;
        break;
      }
    }
    if (!erroneous) break;
    node = *erroneous;
  }
  return node;
}

}  // namespace detail

/// The Nix language, loaded once per process; later calls return it whatever
/// `so_path` they pass. The grammar library is searched in the process, at
/// `so_path` (by default: beside the installed package), at the baked path, at
/// `TESK_NIX_PARSER_SO`, and in tesk's libs/ directory; it is never unloaded.
/// Throws std::runtime_error with every path tried when none yields it.
inline ts::Language load_nix_language(const char* so_path) {
  static std::optional<ts::Language> cached_lang;
  if (cached_lang) return *cached_lang;
  const std::string beside =
      so_path == nullptr ? detail::grammar_beside_module(TESK_NIX_PARSER_BAKED_PATH) : so_path;
  const Internal::TSLangFn entry = Internal::dlopen_parser_with_recovery(
      "tree_sitter_nix", TESK_NIX_PARSER_BAKED_PATH, beside.c_str(), __FILE__);
  // Called through its own type: a call through the loader's untyped
  // function pointer type would be undefined.
  cached_lang.emplace(reinterpret_cast<const TSLanguage* (*)()>(entry)());
  return *cached_lang;
}

/// Reads Nix text into values. A value returned by `parse` or `parse_file`
/// lives in the reader's arena and stays valid until the next `parse` or
/// `parse_file` or the reader's destruction. Lenient: constructs outside the
/// data subset read as null; only text the grammar marks as malformed fails.
/// One thread at a time.
class Reader {
 public:
  /// Loads the Nix language if needed and creates the parser and the arena.
  /// Throws std::runtime_error when the grammar cannot be found, lacks a kind
  /// the reader needs, or has an ABI version the runtime does not support.
  explicit Reader(size_t arena_block_size)
      : parser_(load_nix_language(nullptr)), kinds_(checked_kinds()), arena_(arena_block_size) {}

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  /// Resets the arena, then reads `source` as one document. Throws
  /// `SyntaxError` for malformed text, std::runtime_error for a dotted path
  /// through a scalar, std::overflow_error for an integer outside 64 bits,
  /// std::invalid_argument / std::out_of_range ("stod") for a bad float,
  /// std::invalid_argument for a source of 4 GiB or more, and
  /// `NestingTooDeep` beyond `MAX_DEPTH` levels.
  NixValue parse(std::string_view source) {
    arena_.reset();
    return parse_document(source);
  }

  /// Resets the arena, reads the whole file at `path` and parses it as
  /// `parse` does. Throws std::invalid_argument when the file cannot be read.
  NixValue parse_file(const std::filesystem::path& path) {
    arena_.reset();
    const std::string content = FileIO::read(path);
    return parse_document(content);
  }

  /// Gives back the memory of a large last document, which otherwise stays
  /// for reuse by the next parse: the arena keeps one block and the C heap
  /// returns what the syntax tree used to the system. Ends the life of the
  /// last value. Small documents keep their memory, so that reading many of
  /// them allocates nothing.
  void shrink() noexcept {
    if (arena_.capacity() <= KEPT_ARENA_BYTES) return;
    arena_.release();
#ifdef __GLIBC__
    malloc_trim(0);
#endif
  }

  /// Arena memory kept between parses; about what a 1 MB document needs.
  static constexpr size_t KEPT_ARENA_BYTES = size_t{8} << 20;

  /// An arena copy of `text`, valid until the next parse.
  NixStr make_key(std::string_view text) { return make_string(text); }
  Arena& arena() { return arena_; }

 private:
  NixKinds checked_kinds() const {
    if (!parser_.hasLanguage()) {
      const ts::Version version = load_nix_language(nullptr).getVersion();
      throw std::runtime_error("nix reader: the grammar library has ABI version " + std::to_string(version) +
                               ", but this tree-sitter runtime supports versions " +
                               std::to_string(TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION) + " to " +
                               std::to_string(TREE_SITTER_LANGUAGE_VERSION));
    }
    return NixKinds::resolve(load_nix_language(nullptr));
  }

  NixValue parse_document(std::string_view source) {
    if (source.size() > std::numeric_limits<uint32_t>::max()) {
      throw std::invalid_argument("nix reader: source of " + std::to_string(source.size()) +
                                  " bytes is too large (the limit is 4 GiB)");
    }
    // The runtime skips a leading byte-order mark before the grammar sees it;
    // Nix refuses one, anywhere.
    if (source.starts_with("\xEF\xBB\xBF")) throw SyntaxError(1, 1, 0);
    const ts::Tree tree = parser_.parseString(source);
    if (!tree) throw std::runtime_error("nix reader: the parser produced no tree");
    const ts::Node root = tree.getRootNode();
    if (root.hasError()) {
      const size_t pos = detail::first_error(root).getByteRange().start;
      const auto [lineno, colno] = detail::line_and_column(source, pos);
      throw SyntaxError(lineno, colno, pos);
    }
    // One cursor serves the whole walk: each step leaves it where it found it.
    ts::Cursor cursor = root.getCursor();
    if (!goto_first_value(cursor)) return NULL_VALUE;
    return parse_value(cursor, source, 0);
  }

  /// Moves the cursor from a node to its first named child that is not a
  /// comment; false (the cursor back on the node) when there is none.
  bool goto_first_value(ts::Cursor& cursor) const {
    if (!cursor.gotoFirstChild()) return false;
    do {
      if (is_value(cursor.getCurrentNode())) return true;
    } while (cursor.gotoNextSibling());
    cursor.gotoParent();
    return false;
  }

  bool is_value(ts::Node node) const { return node.isNamed() && node.getSymbol() != kinds_.comment; }

  /// The value of the node under the cursor, a container nested `depth`
  /// containers deep. The cursor ends where it started.
  NixValue parse_value(ts::Cursor& cursor, std::string_view source, size_t depth) {
    ts::Node node = cursor.getCurrentNode();
    const ts::Symbol kind = node.getSymbol();
    if (kind == kinds_.integer) return parse_integer(node.getSourceRange(source), false);
    if (kind == kinds_.floating) return parse_float(node.getSourceRange(source), false);
    if (kind == kinds_.string) return read_string(node, source);
    if (kind == kinds_.indented_string) return read_indented_string(node, source);
    if (kind == kinds_.boolean) return NixValue(node.getSourceRange(source) == "true");
    if (kind == kinds_.list) {
      check_depth(depth);
      nix::array list = make_array();
      if (cursor.gotoFirstChild()) {
        do {
          if (is_value(cursor.getCurrentNode())) list.push_back(parse_value(cursor, source, depth + 1));
        } while (cursor.gotoNextSibling());
        cursor.gotoParent();
      }
      return NixValue(std::move(list));
    }
    if (kind == kinds_.attrset) {
      check_depth(depth);
      nix::attrset set = make_attrset();
      if (cursor.gotoFirstChild()) {
        do {
          if (cursor.getCurrentNode().getSymbol() == kinds_.binding)
            parse_binding(cursor, source, set, depth + 1);
        } while (cursor.gotoNextSibling());
        cursor.gotoParent();
      }
      return NixValue(std::move(set));
    }
    if (kind == kinds_.parenthesized) {
      // Parentheses are read through in a loop, not by recursion: they nest
      // no value, so they may nest deeper than any limit on values.
      size_t levels = 0;
      while (cursor.getCurrentNode().getSymbol() == kinds_.parenthesized && goto_first_value(cursor))
        ++levels;
      NixValue inner = NULL_VALUE;
      if (cursor.getCurrentNode().getSymbol() != kinds_.parenthesized)
        inner = parse_value(cursor, source, depth);
      for (; levels > 0; --levels) cursor.gotoParent();
      return inner;
    }
    if (kind == kinds_.negation) {
      // A negation is a number only when it stands directly on a literal.
      if (!goto_first_value(cursor)) return NULL_VALUE;
      NixValue inner = parse_negated(cursor.getCurrentNode(), source);
      cursor.gotoParent();
      return inner;
    }
    return NULL_VALUE;
  }

  static void check_depth(size_t depth) {
    if (depth >= MAX_DEPTH) throw NestingTooDeep();
  }

  /// A negation applied directly to a number literal is a negative number;
  /// Nix has no negative literals. Any other negation needs evaluation: null.
  NixValue parse_negated(ts::Node operand, std::string_view source) const {
    if (operand.getSymbol() == kinds_.integer) return parse_integer(operand.getSourceRange(source), true);
    if (operand.getSymbol() == kinds_.floating) return parse_float(operand.getSourceRange(source), true);
    return NULL_VALUE;
  }

  /// Decimal digits as a 64-bit integer, negated when `negative`. Out of range
  /// is an error, as in Nix, except that the negation of 2^63 is the smallest
  /// integer.
  static NixValue parse_integer(std::string_view digits, bool negative) {
    constexpr uint64_t LIMIT = uint64_t{1} << 63;
    uint64_t magnitude = 0;
    bool overflow = false;
    for (char c : digits) {
      if (c < '0' || c > '9') break;
      const auto digit = static_cast<uint64_t>(c - '0');
      if (magnitude > (LIMIT - digit) / 10) {
        overflow = true;
        break;
      }
      magnitude = magnitude * 10 + digit;
    }
    if (overflow || (magnitude == LIMIT && !negative)) {
      throw std::overflow_error("nix reader: integer literal out of the 64-bit range: " +
                                std::string(negative ? "-" : "") + std::string(digits));
    }
    if (negative)
      return NixValue(magnitude == LIMIT ? std::numeric_limits<int64_t>::min()
                                         : -static_cast<int64_t>(magnitude));
    return NixValue(static_cast<int64_t>(magnitude));
  }

  /// The float of `text` (negated when `negative`, keeping the sign of zero).
  static NixValue parse_float(std::string_view text, bool negative) {
    std::string copy;
    copy.reserve(text.size() + 1);
    if (negative) copy.push_back('-');
    copy.append(text);
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    if (end == copy.c_str()) throw std::invalid_argument("stod");
    if (errno == ERANGE) throw std::out_of_range("stod");
    return NixValue(value);
  }

  /// Applies the binding under the cursor to `target`. A binding whose path is
  /// missing or needs evaluation is ignored, its value unread. The cursor ends
  /// where it started.
  void parse_binding(ts::Cursor& cursor, std::string_view source, nix::attrset& target, size_t depth) {
    if (!cursor.gotoFirstChild()) return;
    std::optional<NixStrings> path;
    do {
      const ts::FieldId field = cursor.getCurrentFieldId();
      if (field == kinds_.path) {
        path = collect_attr_path(cursor, source);
      } else if (field == kinds_.value) {
        if (path && !path->empty()) {
          // Each name after the first nests the value one set deeper.
          const size_t value_depth = depth + path->size() - 1;
          if (path->size() > 1) check_depth(value_depth - 1);
          store(target, *path, parse_value(cursor, source, value_depth));
        }
        break;
      }
    } while (cursor.gotoNextSibling());
    cursor.gotoParent();
  }

  /// Puts `value` at `path` under `target`: a set over a set merges one level
  /// deep, anything else replaces what was there.
  void store(nix::attrset& target, const NixStrings& path, NixValue value) {
    nix::attrset& parent = path.size() == 1 ? target : ensure_path(target, path, path.size() - 1);
    NixValue& slot = parent[path.back()];
    if (slot.is_attrset() && value.is_attrset()) {
      nix::attrset& existing = slot.as_attrset();
      for (auto& [key, member] : value.as_attrset()) existing.insert(key, std::move(member));
    } else {
      slot = std::move(value);
    }
  }

  /// The keys of the attribute path under the cursor: names verbatim, quoted
  /// names unescaped. Empty (no optional) when a segment needs evaluation.
  /// The cursor ends where it started.
  std::optional<NixStrings> collect_attr_path(ts::Cursor& cursor, std::string_view source) {
    NixStrings path;
    if (!cursor.gotoFirstChild()) return path;
    bool evaluated = false;
    do {
      const ts::Node child = cursor.getCurrentNode();
      if (!is_value(child)) continue;
      if (child.getSymbol() == kinds_.identifier) {
        path.push_back(make_string(child.getSourceRange(source)));
      } else if (child.getSymbol() == kinds_.string && !has_interpolation(child)) {
        path.push_back(std::move(read_string(child, source).as_string()));
      } else {
        evaluated = true;
        break;
      }
    } while (cursor.gotoNextSibling());
    cursor.gotoParent();
    if (evaluated) return std::nullopt;
    return path;
  }

  bool has_interpolation(ts::Node string_node) const {
    if (ts_node_child_count(string_node.impl) == 0) return false;  // the usual plain string
    for (ts::Node child : ts::Children{string_node}) {
      if (child.getSymbol() == kinds_.interpolation) return true;
    }
    return false;
  }

  /// The set reached from `root` through the first `count` keys of `path`;
  /// missing or null members become empty sets. Throws std::runtime_error at
  /// a member that holds any other value.
  nix::attrset& ensure_path(nix::attrset& root, const NixStrings& path, size_t count) {
    nix::attrset* current = &root;
    for (size_t i = 0; i < count; ++i) {
      NixValue& member = (*current)[path[i]];
      if (member.is_null()) member = NixValue(make_attrset());
      if (!member.is_attrset()) {
        throw std::runtime_error("nix reader: cannot merge scalar into attrset at key '" +
                                 std::string(path[i].data(), path[i].size()) + "'");
      }
      current = &member.as_attrset();
    }
    return *current;
  }

  /// Calls `on_text` for each stretch of a string's body between its
  /// interpolations and `on_interpolation` for each interpolation's text.
  /// `open` and `close` are the lengths of the delimiters.
  template <typename OnText, typename OnInterpolation>
  void split_string(ts::Node node, std::string_view source, size_t open, size_t close, OnText on_text,
                    OnInterpolation on_interpolation) const {
    const ts::Extent<uint32_t> range = node.getByteRange();
    size_t at = range.start + open;
    const size_t body_end = range.end - close;
    if (ts_node_child_count(node.impl) == 0) {  // no interpolation: the usual case, and no cursor needed
      on_text(source.substr(at, body_end - at));
      return;
    }
    for (ts::Node child : ts::Children{node}) {
      if (child.getSymbol() != kinds_.interpolation) continue;
      const ts::Extent<uint32_t> inner = interpolation_range(child);
      on_text(source.substr(at, inner.start - at));
      on_interpolation(source.substr(inner.start, inner.end - inner.start));
      at = inner.end;
    }
    on_text(source.substr(at, body_end - at));
  }

  /// The bytes of an interpolation from its "${" to its "}". The grammar's
  /// opening token may carry the whitespace before it in an indented string,
  /// so the start is taken from the end of that token.
  static ts::Extent<uint32_t> interpolation_range(ts::Node interpolation) {
    ts::Extent<uint32_t> range = interpolation.getByteRange();
    for (ts::Node opening : ts::Children{interpolation}) {
      range.start = opening.getByteRange().end - 2;
      break;
    }
    return range;
  }

  /// A double-quoted string: backslash escapes resolved, a line end written
  /// as CR LF or CR read as LF, interpolations kept as written.
  NixValue read_string(ts::Node node, std::string_view source) {
    const ts::Extent<uint32_t> range = node.getByteRange();
    NixStr out(arena_);
    out.reserve(range.end - range.start);
    const auto unescape = [&out](std::string_view text) {
      const size_t plain = text.find_first_of("\\\r");
      out.append(text.substr(0, plain));
      if (plain == std::string_view::npos) return;
      for (size_t i = plain; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
          const char escaped = text[++i];
          out.push_back(escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped);
        } else if (c == '\r') {
          out.push_back('\n');
          if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
          out.push_back(c);
        }
      }
    };
    split_string(node, source, 1, 1, unescape, [&out](std::string_view text) { out.append(text); });
    return NixValue(std::move(out));
  }

  /// An indented string, as Nix reads it: a first line of spaces only is
  /// dropped, the smallest indentation of the lines with content is removed
  /// from every line, a last line of spaces only is emptied, and '' escapes
  /// are resolved. An escape or interpolation counts as content where it
  /// stands; an interpolation's text is kept as written.
  NixValue read_indented_string(ts::Node node, std::string_view source) {
    std::vector<IndentedPiece> pieces;
    split_string(
        node, source, 2, 2, [&pieces](std::string_view text) { lex_indented_text(text, pieces); },
        [&pieces](std::string_view text) { pieces.push_back({text, IndentedPiece::INTERPOLATION}); });

    if (!pieces.empty() && pieces.front().kind == IndentedPiece::LITERAL) {
      std::string_view& first = pieces.front().text;
      const size_t content = first.find_first_not_of(' ');
      if (content != std::string_view::npos && first[content] == '\n') first.remove_prefix(content + 1);
    }

    size_t min_indent = std::numeric_limits<size_t>::max();
    bool at_line_start = true;
    size_t indent = 0;
    for (const IndentedPiece& piece : pieces) {
      if (piece.kind != IndentedPiece::LITERAL) {
        if (at_line_start) min_indent = std::min(min_indent, indent);
        at_line_start = false;
        continue;
      }
      for (char c : piece.text) {
        if (c == '\n') {
          at_line_start = true;
          indent = 0;
        } else if (at_line_start && c == ' ') {
          ++indent;
        } else if (at_line_start) {
          min_indent = std::min(min_indent, indent);
          at_line_start = false;
        }
      }
    }

    NixStr out(arena_);
    at_line_start = true;
    size_t dropped = 0;
    size_t last_piece_start = 0;
    for (const IndentedPiece& piece : pieces) {
      last_piece_start = out.size();
      if (piece.kind == IndentedPiece::INTERPOLATION) {
        out.append(piece.text);
        at_line_start = false;
        continue;
      }
      // Escaped characters are stripped like literal ones: an escaped line
      // feed starts a line whose indentation is removed.
      for (char c : piece.text) {
        if (at_line_start && c == ' ' && dropped < min_indent) {
          ++dropped;
          continue;
        }
        out.push_back(c);
        if (c == '\n') {
          at_line_start = true;
          dropped = 0;
        } else if (c != ' ') {
          at_line_start = false;
        }
      }
    }
    if (!pieces.empty() && pieces.back().kind == IndentedPiece::LITERAL) {
      const size_t last_line = out.rfind('\n');
      if (last_line != NixStr::npos && last_line >= last_piece_start &&
          out.find_first_not_of(' ', last_line + 1) == NixStr::npos) {
        out.resize(last_line + 1);
      }
    }
    return NixValue(std::move(out));
  }

  /// A piece of an indented string's body: literal text, the text one escape
  /// stands for, or an interpolation as written.
  struct IndentedPiece {
    enum Kind { LITERAL, ESCAPE, INTERPOLATION };
    std::string_view text;
    Kind kind;
  };

  /// Splits `text`, a stretch of an indented string without interpolations,
  /// into literal runs and escapes: ''$ stands for $, ''' for '', and a
  /// backslash after '' turns the next byte n, r or t into a line feed, a
  /// carriage return or a tab, and any other byte into itself.
  static void lex_indented_text(std::string_view text, std::vector<IndentedPiece>& pieces) {
    size_t literal_from = 0;
    for (size_t i = 0; i + 2 < text.size(); ++i) {
      if (text[i] != '\'' || text[i + 1] != '\'') continue;
      std::string_view produced;
      size_t length = 3;
      switch (text[i + 2]) {
        case '$': produced = "$"; break;
        case '\'': produced = "''"; break;
        case '\\':
          if (i + 3 >= text.size()) continue;
          length = 4;
          switch (text[i + 3]) {
            case 'n': produced = "\n"; break;
            case 'r': produced = "\r"; break;
            case 't': produced = "\t"; break;
            default: produced = text.substr(i + 3, 1);
          }
          break;
        default: continue;
      }
      if (i > literal_from)
        pieces.push_back({text.substr(literal_from, i - literal_from), IndentedPiece::LITERAL});
      pieces.push_back({produced, IndentedPiece::ESCAPE});
      i += length - 1;
      literal_from = i + 1;
    }
    if (text.size() > literal_from) pieces.push_back({text.substr(literal_from), IndentedPiece::LITERAL});
  }

  NixStr make_string(std::string_view text) { return NixStr(text.data(), text.size(), arena_); }
  nix::array make_array() { return nix::array(arena_); }
  nix::attrset make_attrset() { return nix::attrset(arena_); }

  ts::Parser parser_;
  NixKinds kinds_;
  Arena arena_;
};

}  // namespace Tesk::Nix
