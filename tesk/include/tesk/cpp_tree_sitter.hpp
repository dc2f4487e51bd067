/// \file
/// A thin C++ layer over the tree-sitter runtime: owning wrappers for parsers,
/// trees and cursors, value handles for languages and nodes, and a range over
/// a node's children.
#pragma once

#include <tree_sitter/api.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <string_view>
#include <utility>

namespace ts {

/// Releases text that the runtime allocated with malloc.
struct FreeHelper {
  void operator()(void* p) const noexcept { std::free(p); }
};

template <typename T>
struct Extent {
  T start;
  T end;
};

using Symbol = uint16_t;
using FieldId = uint16_t;
using StateId = uint16_t;
using Version = uint32_t;
using NodeID = uintptr_t;

class Cursor;

/// A borrowed pointer to a language; languages are static data of their
/// grammar library and are never released.
struct Language {
  const TSLanguage* impl;

  Language(const TSLanguage* language) : impl(language) {}  // NOLINT: wraps implicitly

  /// The kind number of `name`, or 0 when the grammar has no such kind;
  /// `named` selects named kinds rather than anonymous tokens.
  Symbol getSymbolForName(std::string_view name, bool named) const {
    return ts_language_symbol_for_name(impl, name.data(), static_cast<uint32_t>(name.size()), named);
  }
  /// The id of the field `name`, or 0 when the grammar has no such field.
  FieldId getFieldIdForName(std::string_view name) const {
    return ts_language_field_id_for_name(impl, name.data(), static_cast<uint32_t>(name.size()));
  }
  /// The ABI version the grammar was generated for.
  Version getVersion() const { return ts_language_abi_version(impl); }
  /// The name of kind `symbol`, as the grammar spells it.
  std::string_view getSymbolName(Symbol symbol) const { return ts_language_symbol_name(impl, symbol); }
  /// How many kinds the grammar has, named and anonymous, tokens and rules.
  uint32_t getSymbolCount() const { return ts_language_symbol_count(impl); }
};

/// The kind of end of input, valid in a parse state where the text may end.
inline constexpr Symbol END_SYMBOL = 0;

/// Walks the symbols that are valid in one parse state of a language: the
/// tokens that may come next, and the kinds a reduction may produce there.
class LookaheadIterator {
 public:
  LookaheadIterator(Language language, StateId state)
      : impl_(ts_lookahead_iterator_new(language.impl, state)) {}

  /// Whether the state exists; a state of 0 (none) yields nothing.
  explicit operator bool() const { return impl_ != nullptr; }
  /// Moves to the next valid symbol; false past the last.
  bool next() { return ts_lookahead_iterator_next(impl_.get()); }
  Symbol currentSymbol() const { return ts_lookahead_iterator_current_symbol(impl_.get()); }

 private:
  struct Deleter {
    void operator()(TSLookaheadIterator* iterator) const noexcept { ts_lookahead_iterator_delete(iterator); }
  };
  std::unique_ptr<TSLookaheadIterator, Deleter> impl_;
};

/// A node handle, valid while its tree lives; freely copied.
struct Node {
  TSNode impl;

  explicit Node(TSNode node) : impl(node) {}

  /// Whether both handles name the same node of the same tree.
  bool operator==(const Node& other) const { return ts_node_eq(impl, other.impl); }

  bool isNull() const { return ts_node_is_null(impl); }
  bool isNamed() const { return ts_node_is_named(impl); }
  bool isMissing() const { return ts_node_is_missing(impl); }
  bool isError() const { return ts_node_is_error(impl); }
  /// Whether this node or any node beneath it is an error or missing node.
  bool hasError() const { return ts_node_has_error(impl); }
  /// Whether the node is one of the grammar's extras (a comment) or an
  /// error node that recovery put aside.
  bool isExtra() const { return ts_node_is_extra(impl); }
  Symbol getSymbol() const { return ts_node_symbol(impl); }
  /// The kind as the grammar's rules name it, before any alias.
  Symbol getGrammarSymbol() const { return ts_node_grammar_symbol(impl); }
  std::string_view getType() const { return ts_node_type(impl); }
  Language getLanguage() const { return ts_node_language(impl); }

  /// The parse state the parser was in when it read this node's first token;
  /// 0 when that was during error recovery.
  StateId getParseState() const { return ts_node_parse_state(impl); }
  /// The parse state after this node; 0 when the node's kind does not follow
  /// its parse state directly (a token shifted after reductions).
  StateId getNextParseState() const { return ts_node_next_parse_state(impl); }

  Extent<uint32_t> getByteRange() const { return {ts_node_start_byte(impl), ts_node_end_byte(impl)}; }

  /// The node's text within `source`, the text its tree was parsed from.
  /// Throws std::out_of_range when the node starts beyond `source`.
  std::string_view getSourceRange(std::string_view source) const {
    const Extent<uint32_t> range = getByteRange();
    return source.substr(range.start, range.end - range.start);
  }

  /// How many children the node has, named and anonymous.
  uint32_t getChildCount() const { return ts_node_child_count(impl); }
  /// How many of the children are named (comments among them).
  uint32_t getNamedChildCount() const { return ts_node_named_child_count(impl); }
  /// The child at `index` in source order; a null node past the last.
  Node getChild(uint32_t index) const { return Node(ts_node_child(impl, index)); }

  /// The child in field `name`; a null node when there is none.
  Node getChildByFieldName(std::string_view name) const {
    return Node(ts_node_child_by_field_name(impl, name.data(), static_cast<uint32_t>(name.size())));
  }
  /// The child in the field with id `field`; a null node when there is none.
  Node getChildByFieldId(FieldId field) const { return Node(ts_node_child_by_field_id(impl, field)); }

  /// Row and byte column where the node starts.
  TSPoint getStartPoint() const { return ts_node_start_point(impl); }

  /// The smallest node at or below this one that holds the bytes
  /// [start, end); this node when no smaller one does.
  Node getDescendantForByteRange(uint32_t start, uint32_t end) const {
    return Node(ts_node_descendant_for_byte_range(impl, start, end));
  }

  /// The smallest named node at or below this one that holds the bytes
  /// [start, end); this node when no smaller one does.
  Node getNamedDescendantForByteRange(uint32_t start, uint32_t end) const {
    return Node(ts_node_named_descendant_for_byte_range(impl, start, end));
  }

  /// The node's parent; a null node for the root. It is found from the
  /// root down, so it costs a walk of the ancestors' children.
  Node getParent() const { return Node(ts_node_parent(impl)); }

  /// A cursor starting at this node.
  Cursor getCursor() const;
};

/// Owns a syntax tree; its nodes are valid while it lives.
class Tree {
 public:
  explicit Tree(TSTree* tree) : impl_(tree) {}

  /// Whether the parse produced a tree at all.
  explicit operator bool() const { return impl_ != nullptr; }
  Node getRootNode() const { return Node(ts_tree_root_node(impl_.get())); }
  bool hasError() const { return getRootNode().hasError(); }

  /// A tree of its own over the same nodes; cheap, since trees share their
  /// nodes by reference count. Editing either leaves the other as it was.
  Tree copy() const { return Tree(ts_tree_copy(impl_.get())); }

  /// Tells the tree that its text changed as `edit` says, so that a parse
  /// given this tree as the old one reuses what the change did not touch.
  /// Nodes taken from the tree before the edit keep their old positions.
  void edit(const TSInputEdit& edit) { ts_tree_edit(impl_.get(), &edit); }

  const TSTree* get() const { return impl_.get(); }

 private:
  struct Deleter {
    void operator()(TSTree* tree) const noexcept { ts_tree_delete(tree); }
  };
  std::unique_ptr<TSTree, Deleter> impl_;
};

/// Where a parse under way stands: the byte it has reached, and whether it
/// has met an error yet.
struct ParseProgress {
  uint32_t byteOffset;
  bool hasError;
};

/// Owns a parser bound to one language.
class Parser {
 public:
  /// Creates a parser and attaches `language`; `hasLanguage` tells whether the
  /// runtime accepted it (it refuses grammars of an unsupported ABI version).
  explicit Parser(Language language) : impl_(ts_parser_new()) {
    attached_ = ts_parser_set_language(impl_.get(), language.impl);
  }

  bool hasLanguage() const { return attached_; }
  /// The language attached; only when `hasLanguage`.
  Language getLanguage() const { return ts_parser_language(impl_.get()); }

  /// Parses all of `text`, which must be shorter than 4 GiB. The tree may be
  /// empty (see `Tree::operator bool`) when the parser has no language.
  Tree parseString(std::string_view text) {
    return Tree(
        ts_parser_parse_string(impl_.get(), nullptr, text.data(), static_cast<uint32_t>(text.size())));
  }

  /// Parses `text`, the text of `old` after the edits `old` was told of,
  /// reusing the parts of `old` that they left alone. The result is the tree
  /// a fresh parse of `text` gives.
  Tree reparseString(std::string_view text, const Tree& old) {
    const TSInput input{
        .payload = &text, .read = readString, .encoding = TSInputEncodingUTF8, .decode = nullptr};
    return Tree(ts_parser_parse(impl_.get(), old.get(), input));
  }

  /// Parses `text` as `parseString` does, asking `stop(progress)` from time
  /// to time (every hundred or so parser steps) whether to give up. A parse
  /// given up produces an empty tree, and the next parse starts afresh.
  template <typename Stop>
  Tree parseString(std::string_view text, Stop& stop) {
    const TSInput input{
        .payload = &text, .read = readString, .encoding = TSInputEncodingUTF8, .decode = nullptr};
    const TSParseOptions options{.payload = &stop, .progress_callback = [](TSParseState* state) -> bool {
                                   return (*static_cast<Stop*>(state->payload))(
                                       ParseProgress{state->current_byte_offset, state->has_error});
                                 }};
    Tree tree(ts_parser_parse_with_options(impl_.get(), nullptr, input, options));
    if (!tree) ts_parser_reset(impl_.get());
    return tree;
  }

  /// Parses `text` as `parseString(text, stop)` does, telling `log(message)`
  /// each step the parser takes (its debugging log: what it read, shifted,
  /// reduced, and where it found an error).
  template <typename Log, typename Stop>
  Tree parseStringLogged(std::string_view text, Log& log, Stop& stop) {
    ts_parser_set_logger(
        impl_.get(), TSLogger{.payload = &log, .log = [](void* payload, TSLogType type, const char* message) {
                                if (type == TSLogTypeParse) (*static_cast<Log*>(payload))(message);
                              }});
    Tree tree = parseString(text, stop);
    ts_parser_set_logger(impl_.get(), TSLogger{.payload = nullptr, .log = nullptr});
    return tree;
  }

 private:
  static const char* readString(void* payload, uint32_t byte, TSPoint, uint32_t* length) {
    const std::string_view text = *static_cast<const std::string_view*>(payload);
    const std::string_view rest = text.substr(std::min<size_t>(byte, text.size()));
    *length = static_cast<uint32_t>(rest.size());
    return rest.data();
  }

  struct Deleter {
    void operator()(TSParser* parser) const noexcept { ts_parser_delete(parser); }
  };
  std::unique_ptr<TSParser, Deleter> impl_;
  bool attached_ = false;
};

/// Owns a tree cursor; movable, not copyable, deleted exactly once.
class Cursor {
 public:
  explicit Cursor(TSNode node) : impl_(ts_tree_cursor_new(node)) {}
  Cursor(Cursor&& other) noexcept : impl_(other.impl_), owned_(std::exchange(other.owned_, false)) {}
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  Cursor& operator=(Cursor&& other) noexcept {
    if (this != &other) {
      if (owned_) ts_tree_cursor_delete(&impl_);
      impl_ = other.impl_;
      owned_ = std::exchange(other.owned_, false);
    }
    return *this;
  }
  ~Cursor() {
    if (owned_) ts_tree_cursor_delete(&impl_);
  }

  bool gotoFirstChild() { return ts_tree_cursor_goto_first_child(&impl_); }
  bool gotoNextSibling() { return ts_tree_cursor_goto_next_sibling(&impl_); }
  bool gotoParent() { return ts_tree_cursor_goto_parent(&impl_); }
  Node getCurrentNode() const { return Node(ts_tree_cursor_current_node(&impl_)); }
  /// The field of the current node within its parent; 0 for none.
  FieldId getCurrentFieldId() const { return ts_tree_cursor_current_field_id(&impl_); }

 private:
  TSTreeCursor impl_;
  bool owned_ = true;
};

inline Cursor Node::getCursor() const { return Cursor(impl); }

struct ChildIteratorSentinel {};

/// Walks the children of one node with a cursor of its own.
class ChildIterator {
 public:
  using value_type = Node;
  using difference_type = std::ptrdiff_t;

  explicit ChildIterator(const Node& parent) : cursor_(parent.getCursor()) {
    atEnd_ = !cursor_.gotoFirstChild();
  }

  Node operator*() const { return cursor_.getCurrentNode(); }
  ChildIterator& operator++() {
    atEnd_ = !cursor_.gotoNextSibling();
    return *this;
  }
  void operator++(int) { ++*this; }
  bool operator==(ChildIteratorSentinel) const { return atEnd_; }

 private:
  Cursor cursor_;
  bool atEnd_;
};

static_assert(std::input_iterator<ChildIterator>);
static_assert(std::sentinel_for<ChildIteratorSentinel, ChildIterator>);

/// Every child of `node`, named and anonymous, in source order. The node must
/// outlive the range.
struct Children {
  const Node& node;

  ChildIterator begin() const { return ChildIterator(node); }
  ChildIteratorSentinel end() const { return {}; }
};

}  // namespace ts
