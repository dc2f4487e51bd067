/// \file
/// The Nix reader: parses text with the tree-sitter Nix grammar and walks the
/// tree into a `NixValue` whose containers live in the reader's arena. Plain
/// data is read first by the direct reader, which builds the same value
/// without a tree or gives up, leaving the document to the tree.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tesk/collections/arena.hpp"
#include "tesk/cpp_tree_sitter.hpp"
#include "tesk/file_io/ops.hpp"
#include "tesk/nix/bounded_parse.hpp"
#include "tesk/nix/construct_names.hpp"
#include "tesk/nix/direct_reader.hpp"
#include "tesk/nix/expression_facts.hpp"
#include "tesk/nix/grammar.hpp"
#include "tesk/nix/literals.hpp"
#include "tesk/nix/located_error.hpp"
#include "tesk/nix/merge.hpp"
#include "tesk/nix/not_data_error.hpp"
#include "tesk/nix/syntax_error.hpp"
#include "tesk/nix/value.hpp"
#include "tesk/nix/value_builder.hpp"

namespace Tesk::Nix {

/// Throws `SyntaxError` when `source` starts with a byte-order mark: the
/// runtime skips one before the grammar sees it, and Nix refuses one, anywhere.
inline void refuse_byte_order_mark(std::string_view source) {
  if (source.starts_with("\xEF\xBB\xBF")) throw SyntaxError(source, 0, "unexpected invalid token");
}

/// How `Reader::read_node` reads a construct outside the data subset:
/// `lenient`ly as null (or skipped, for a binding), refused with
/// `NotDataError` when `strict`, or, for `code`, as an expression leaf of
/// the construct's own text. In `code` reading a set that cannot be built
/// without evaluation (`rec`, an `inherit`, a name that needs evaluation)
/// is one expression, and so are parentheses around one.
enum class ReadMode : uint8_t { lenient, strict, code };

/// Reads Nix text into values. A value returned by `parse` or `parse_file`
/// lives in the reader's arena and stays valid until the next `parse` or
/// `parse_file` or the reader's destruction. Lenient: constructs outside the
/// data subset read as null; only text the grammar marks as malformed fails.
/// One thread at a time.
class Reader {
 public:
  /// Loads the Nix language if needed, looking first at `grammar_path` when
  /// given (see `load_nix_language`), and creates the parser and the arena.
  /// Throws std::runtime_error when the grammar cannot be found, lacks a kind
  /// the reader needs, or has an ABI version the runtime does not support.
  explicit Reader(size_t arena_block_size, const char* grammar_path = nullptr)
      : parser_(load_nix_language(grammar_path)), kinds_(checked_kinds()), arena_(arena_block_size) {}

  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  /// Resets the arena, then reads `source` as one document. Throws
  /// `SyntaxError` for malformed text, `ScalarInPathError` for a dotted path
  /// through a scalar, `NumberError` for an integer outside 64 bits or a
  /// float Nix refuses, std::invalid_argument for a source of 4 GiB or more,
  /// and `NestingTooDeep` beyond `MAX_DEPTH` levels. The errors about a place
  /// in the text are `LocatedError`s. `strict` reading also throws
  /// `NotDataError` at the first construct outside the data subset, which
  /// lenient reading reads as null or skips.
  NixValue parse(std::string_view source, bool strict = false) {
    reset_arena_for(source.size());
    strict_ = strict;
    code_ = false;
    if (std::optional<NixValue> value = read_direct(direct_, source)) return std::move(*value);
    return parse_document(source);
  }

  /// As `parse`, without trying the direct path: for a caller that tried
  /// it already with a builder of its own (see `read_direct`).
  NixValue parse_with_tree(std::string_view source, bool strict = false) {
    reset_arena_for(source.size());
    strict_ = strict;
    code_ = false;
    return parse_document(source);
  }

  /// What `direct` makes of `source` where the read path allows the direct
  /// path and it does not give up; nothing where the tree-sitter path must
  /// read. `passed` is as for `DirectReader::read`. Throws `DirectReadGaveUp`
  /// where the direct path was forced and gave up. Leaves the arena alone.
  template <typename Builder, typename Passed = typename DirectReader<Builder>::IgnorePassed>
  std::optional<typename Builder::Value> read_direct(DirectReader<Builder>& direct, std::string_view source,
                                                     Passed passed = {}) const {
    // Plain data holds nothing that strict reading refuses, so both readings
    // may take the direct path; a source too large for the tree is refused
    // by the tree path alone.
    if (read_path_ == ReadPath::tree || source.size() > std::numeric_limits<uint32_t>::max())
      return std::nullopt;
    std::optional<typename Builder::Value> value = direct.read(source, passed);
    if (!value && read_path_ == ReadPath::direct) throw DirectReadGaveUp();
    return value;
  }

  /// Resets the arena, reads the whole file at `path` and parses it as
  /// `parse` does. Throws std::invalid_argument when the file cannot be read.
  NixValue parse_file(const std::filesystem::path& path, bool strict = false) {
    const std::string content = FileIO::read(path);
    return parse(content, strict);
  }

  /// The byte offset of the first comment in `source`, if it has one. Throws
  /// `SyntaxError` for malformed text. Leaves the arena and the last value
  /// alone.
  std::optional<size_t> first_comment(std::string_view source) {
    const ts::Tree tree = parse_tree(source);
    ts::Cursor cursor = tree.getRootNode().getCursor();
    // Depth first, in source order: the first comment met is the first in the text.
    for (;;) {
      if (cursor.getCurrentNode().getSymbol() == kinds_.comment)
        return cursor.getCurrentNode().getByteRange().start;
      if (cursor.gotoFirstChild() || cursor.gotoNextSibling()) continue;
      do {
        if (!cursor.gotoParent()) return std::nullopt;
      } while (!cursor.gotoNextSibling());
    }
  }

  /// Arena memory always kept between parses; about what a 1 MB document
  /// read through the tree needs.
  static constexpr size_t KEPT_ARENA_BYTES = size_t{8} << 20;
  /// Beyond `KEPT_ARENA_BYTES`, a parse gives back the arena a much larger
  /// last document left when it needs less than this share of it: repeated
  /// documents of similar size keep their memory and fault no page in again.
  static constexpr size_t ARENA_BYTES_PER_SOURCE_BYTE = 16;
  /// Arena memory never kept once the value is no longer needed.
  static constexpr size_t MAX_KEPT_ARENA_BYTES = size_t{512} << 20;

  /// Gives back the arena beyond one block when it holds more than
  /// `MAX_KEPT_ARENA_BYTES`; ends the life of the last value then. Memory
  /// under that cap stays for the next parse.
  void shrink() noexcept {
    if (arena_.capacity() > MAX_KEPT_ARENA_BYTES) arena_.release();
  }

  /// Calls `shrink` when it goes out of scope: made before a parse whose
  /// value is copied out (into Python objects, say), it gives back what a
  /// huge document took once the copy exists, or when either fails.
  class ShrinkWhenDone {
   public:
    explicit ShrinkWhenDone(Reader& reader) noexcept : reader_(reader) {}
    ShrinkWhenDone(const ShrinkWhenDone&) = delete;
    ShrinkWhenDone& operator=(const ShrinkWhenDone&) = delete;
    ~ShrinkWhenDone() { reader_.shrink(); }

   private:
    Reader& reader_;
  };

  /// For tests only: which reader reads the next documents (see `ReadPath`).
  /// A forced direct path that gives up throws `DirectReadGaveUp`.
  void set_read_path(ReadPath path) { read_path_ = path; }

  /// The syntax tree of `source`, which has no error. Throws as `parse` does
  /// for malformed text and for a source of 4 GiB or more.
  ts::Tree parse_tree(std::string_view source) {
    if (source.size() > std::numeric_limits<uint32_t>::max()) {
      throw std::invalid_argument("nix reader: source of " + std::to_string(source.size()) +
                                  " bytes is too large (the limit is 4 GiB)");
    }
    refuse_byte_order_mark(source);
    return parse_without_error(parser_, source);
  }

  /// The value of `node`, a node of a tree of `source`, read as `parse`
  /// reads a document in `mode` (see `ReadMode`), into the arena as it is:
  /// values read since the last `parse` or `arena().reset()` stay valid.
  /// Throws as `parse` does.
  NixValue read_node(ts::Node node, std::string_view source, ReadMode mode) {
    strict_ = mode != ReadMode::lenient;
    code_ = mode == ReadMode::code;
    ts::Cursor cursor = node.getCursor();
    return parse_value(cursor, source, 0);
  }

  /// An arena copy of `text`, valid until the next parse.
  NixStr make_key(std::string_view text) { return make_string(text); }
  Arena& arena() { return arena_; }
  const NixKinds& kinds() const { return kinds_; }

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

  /// Resets the arena for a document of `source_size` bytes, giving it back
  /// first when a much larger document left it (see
  /// `ARENA_BYTES_PER_SOURCE_BYTE`).
  void reset_arena_for(size_t source_size) {
    const size_t wanted = std::max(KEPT_ARENA_BYTES, source_size * ARENA_BYTES_PER_SOURCE_BYTE);
    if (arena_.capacity() > wanted) {
      arena_.release();
    } else {
      arena_.reset();
    }
  }

  NixValue parse_document(std::string_view source) {
    bound_constants_ = 0;
    const ts::Tree tree = parse_tree(source);
    // One cursor serves the whole walk: each step leaves it where it found it.
    ts::Cursor cursor = tree.getRootNode().getCursor();
    if (!goto_first_value(cursor)) return NULL_VALUE;
    return parse_value(cursor, source, 0);
  }

  /// Refuses `node`, which strict reading does not take; `what` names it.
  /// Callers test `strict_` first, so lenient reading builds no message.
  [[noreturn]] static void refuse(ts::Node node, std::string_view source, const std::string& what) {
    throw NotDataError(source, node.getByteRange().start, what);
  }

  /// How a construct outside the data subset is named in strict reading's
  /// error, as the editor names it too.
  std::string describe(ts::Node node, std::string_view source) const {
    return describe_construct(kinds_, source, node);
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
    if (kind == kinds_.integer) return parse_integer(node.getSourceRange(source), false, source);
    if (kind == kinds_.floating) return parse_float(node.getSourceRange(source), false, source);
    if (code_ && (kind == kinds_.string || kind == kinds_.indented_string) && has_interpolation(node))
      return expression_of(node, source);
    if (kind == kinds_.string) return read_string(node, source);
    if (kind == kinds_.indented_string) return read_indented_string(node, source);
    if (kind == kinds_.boolean && !is_bound(node, source))
      return NixValue(node.getSourceRange(source) == "true");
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
      if (code_ && needs_evaluation_to_build(node)) return expression_of(node, source);
      nix::attrset set = make_attrset();
      const uint8_t outer_bound_constants = bound_constants_;
      if (cursor.gotoFirstChild()) {
        do {
          const ts::Node child = cursor.getCurrentNode();
          if (child.getSymbol() == kinds_.binding) {
            parse_binding(cursor, source, set, depth + 1);
          } else if (child.getSymbol() == kinds_.rec_keyword) {
            // `rec` comes before the bindings: inside them, a name the set
            // binds is a variable, `true`, `false` and `null` included. Strict
            // reading refuses every `rec` set, so only lenient reading meets one.
            if (strict_) refuse(child, source, describe(child, source));
            bound_constants_ |= constants_bound(node, source);
          } else if (strict_ && is_value(child)) {
            refuse(child, source, describe(child, source));
          }
        } while (cursor.gotoNextSibling());
        cursor.gotoParent();
      }
      bound_constants_ = outer_bound_constants;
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
      if (inner.is_expression()) return expression_of(node, source);
      return inner;
    }
    if (kind == kinds_.negation) {
      // A negation is a number only when it stands directly on a literal.
      if (!goto_first_value(cursor)) return NULL_VALUE;
      NixValue inner = parse_negated(cursor.getCurrentNode(), source);
      cursor.gotoParent();
      if (code_ && inner.is_null()) return expression_of(node, source);
      if (strict_ && inner.is_null()) refuse(node, source, "'negation'");
      return inner;
    }
    if (strict_ && (kind != kinds_.identifier || node.getSourceRange(source) != "null")) {
      if (code_) return expression_of(node, source);
      refuse(node, source, describe(node, source));
    }
    return NULL_VALUE;
  }

  /// `node` as an expression leaf of its own text.
  NixValue expression_of(ts::Node node, std::string_view source) {
    return NixValue(NixExpression{make_string(node.getSourceRange(source)), facts_of_node(kinds_, node)});
  }

  /// Whether the set `set` holds what a set of data cannot: `rec`, an
  /// `inherit`, a binding whose name needs evaluation.
  bool needs_evaluation_to_build(ts::Node set) const {
    for (ts::Node child : ts::Children{set}) {
      if (child.getSymbol() == kinds_.rec_keyword) return true;
      if (!is_value(child)) continue;
      if (child.getSymbol() != kinds_.binding) return true;
      for (ts::Node segment : ts::Children{child.getChildByFieldId(kinds_.path)}) {
        if (!is_value(segment) || segment.getSymbol() == kinds_.identifier) continue;
        if (segment.getSymbol() != kinds_.string || has_interpolation(segment)) return true;
      }
    }
    return false;
  }

  /// The bit of `name` among the names that read as constants unless a `rec`
  /// set binds them: `true`, `false` and `null`; 0 for any other name.
  static uint8_t constant_bit(std::string_view name) {
    return name == "true" ? 1 : name == "false" ? 2 : name == "null" ? 4 : 0;
  }

  /// Whether `name`, a `true`, `false` or `null` where a value stands, is a
  /// variable that a `rec` set around it binds.
  bool is_bound(ts::Node name, std::string_view source) const {
    return bound_constants_ != 0 && (bound_constants_ & constant_bit(name.getSourceRange(source))) != 0;
  }

  /// The bits (see `constant_bit`) of the constants that the `rec` set `set`
  /// binds as names: by a binding's first name or by an `inherit`.
  uint8_t constants_bound(ts::Node set, std::string_view source) {
    uint8_t bound = 0;
    for (ts::Node item : ts::Children{set}) {
      if (item.getSymbol() == kinds_.binding) {
        const std::optional<ts::Node> first = first_value(item.getChildByFieldId(kinds_.path));
        if (first) bound |= constant_named(*first, source);
      } else if (item.getSymbol() == kinds_.inherit) {
        ts::Cursor cursor = item.getCursor();
        if (!cursor.gotoFirstChild()) continue;
        do {
          if (cursor.getCurrentFieldId() == kinds_.attribute)
            bound |= constant_named(cursor.getCurrentNode(), source);
        } while (cursor.gotoNextSibling());
      }
    }
    return bound;
  }

  /// The bit (see `constant_bit`) of the name that the attribute name
  /// `segment` stands for without evaluation, as Nix's parser takes it: a
  /// name, a string without interpolation, or such a string inside `${...}`
  /// (and parentheses). 0 for any other segment.
  uint8_t constant_named(ts::Node segment, std::string_view source) {
    if (segment.getSymbol() == kinds_.identifier) return constant_bit(segment.getSourceRange(source));
    std::optional<ts::Node> inner = segment;
    if (segment.getSymbol() == kinds_.interpolation) {
      inner = first_value(segment);
      while (inner && inner->getSymbol() == kinds_.parenthesized) inner = first_value(*inner);
    }
    if (!inner || has_interpolation(*inner)) return 0;
    if (inner->getSymbol() == kinds_.string) return constant_bit(read_string(*inner, source).as_string());
    if (inner->getSymbol() == kinds_.indented_string)
      return constant_bit(read_indented_string(*inner, source).as_string());
    return 0;
  }

  /// The first named child of `node` that is not a comment, if any.
  std::optional<ts::Node> first_value(ts::Node node) const {
    ts::Cursor cursor = node.getCursor();
    if (!goto_first_value(cursor)) return std::nullopt;
    return cursor.getCurrentNode();
  }

  /// A negation applied directly to a number literal is a negative number;
  /// Nix has no negative literals. Any other negation needs evaluation: null.
  NixValue parse_negated(ts::Node operand, std::string_view source) const {
    if (operand.getSymbol() == kinds_.integer)
      return parse_integer(operand.getSourceRange(source), true, source);
    if (operand.getSymbol() == kinds_.floating)
      return parse_float(operand.getSourceRange(source), true, source);
    return NULL_VALUE;
  }

  /// Where `part`, a view into `source`, starts in it.
  static size_t offset_in(std::string_view source, std::string_view part) {
    return static_cast<size_t>(part.data() - source.data());
  }

  /// The literal `digits`, a part of `source`; its errors say where it lies.
  static NixValue parse_integer(std::string_view digits, bool negative, std::string_view source) {
    try {
      return NixValue(literals::parse_integer(digits, negative));
    } catch (const std::overflow_error& e) {
      throw NumberError(e.what(), source, offset_in(source, digits));
    }
  }
  /// The literal `text`, a part of `source`; its errors say where it lies.
  static NixValue parse_float(std::string_view text, bool negative, std::string_view source) {
    try {
      return NixValue(literals::parse_float(text, negative));
    } catch (const std::logic_error& e) {  // std::invalid_argument, std::out_of_range
      throw NumberError(e.what(), source, offset_in(source, text));
    }
  }

  /// Applies the binding under the cursor to `target`. A binding whose path is
  /// missing or needs evaluation is ignored, its value unread. The cursor ends
  /// where it started.
  void parse_binding(ts::Cursor& cursor, std::string_view source, nix::attrset& target, size_t depth) {
    if (!cursor.gotoFirstChild()) return;
    std::optional<NixStrings> path;
    size_t path_pos = 0;
    do {
      const ts::FieldId field = cursor.getCurrentFieldId();
      if (field == kinds_.path) {
        path_pos = cursor.getCurrentNode().getByteRange().start;
        path = collect_attr_path(cursor, source);
      } else if (field == kinds_.value) {
        if (path && !path->empty()) {
          // Each name after the first nests the value one set deeper.
          const size_t value_depth = depth + path->size() - 1;
          if (path->size() > 1) check_depth(value_depth - 1);
          NixValue value = parse_value(cursor, source, value_depth);
          try {
            store(target, *path, std::move(value), arena_);
          } catch (const MergeError& e) {
            throw ScalarInPathError(e.what(), source, path_pos);
          }
        }
        break;
      }
    } while (cursor.gotoNextSibling());
    cursor.gotoParent();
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
        if (strict_) refuse(child, source, "an attribute name that needs evaluation");
        evaluated = true;
        break;
      }
    } while (cursor.gotoNextSibling());
    cursor.gotoParent();
    if (evaluated) return std::nullopt;
    return path;
  }

  bool has_interpolation(ts::Node string_node) const {
    if (string_node.getChildCount() == 0) return false;  // the usual plain string
    for (ts::Node child : ts::Children{string_node}) {
      if (child.getSymbol() == kinds_.interpolation) return true;
    }
    return false;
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
    if (node.getChildCount() == 0) {  // no interpolation: the usual case, and no cursor needed
      on_text(source.substr(at, body_end - at));
      return;
    }
    for (ts::Node child : ts::Children{node}) {
      if (child.getSymbol() != kinds_.interpolation) continue;
      if (strict_) refuse(child, source, "an interpolation");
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
    const auto unescape = [&out](std::string_view text) { literals::append_unescaped(out, text); };
    split_string(node, source, 1, 1, unescape, [&out](std::string_view text) { out.append(text); });
    return NixValue(std::move(out));
  }

  /// An indented string: see `literals::append_dedented`; an
  /// interpolation's text is kept as written.
  NixValue read_indented_string(ts::Node node, std::string_view source) {
    using literals::IndentedPiece;
    std::vector<IndentedPiece> pieces;
    split_string(
        node, source, 2, 2, [&pieces](std::string_view text) { literals::lex_indented_text(text, pieces); },
        [&pieces](std::string_view text) { pieces.push_back({text, IndentedPiece::INTERPOLATION}); });
    NixStr out(arena_);
    literals::append_dedented(out, std::move(pieces));
    return NixValue(std::move(out));
  }

  NixStr make_string(std::string_view text) { return NixStr(text.data(), text.size(), arena_); }
  nix::array make_array() { return nix::array(arena_); }
  nix::attrset make_attrset() { return nix::attrset(arena_); }

  ts::Parser parser_;
  NixKinds kinds_;
  Arena arena_;
  bool strict_ = false;  // of the parse under way
  bool code_ = false;    // of the parse or `read_node` under way
  // Which of `true`, `false` and `null` the `rec` sets around the value being
  // read bind as names (bits of `constant_bit`).
  uint8_t bound_constants_ = 0;
  DirectReader<NixValueBuilder> direct_{arena_};
  ReadPath read_path_ = ReadPath::automatic;
};

}  // namespace Tesk::Nix
