// The grammar alone: parse arbitrary bytes and walk every node of the tree.
// Every node lies within the text and within its parent, and the first error
// the parser reports lies within the text.
#include <tree_sitter/api.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"

extern "C" const TSLanguage* tree_sitter_nix(void);

namespace {

void walk(TSNode root, std::string_view text) {
  // The byte ranges of the nodes above the cursor, innermost last: asking the
  // runtime for each node's parent would make the walk quadratic in a wide
  // list.
  struct Range {
    uint32_t start, end;
  };
  std::vector<Range> ancestors;
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  bool any_error = false;
  for (;;) {
    const TSNode node = ts_tree_cursor_current_node(&cursor);
    const uint32_t start = ts_node_start_byte(node);
    const uint32_t end = ts_node_end_byte(node);
    if (start > end || end > text.size()) fuzz::fail("a node lies outside the text", text);
    if (!ancestors.empty() && (start < ancestors.back().start || end > ancestors.back().end))
      fuzz::fail("a node lies outside its parent", text);
    if (ts_node_type(node) == nullptr) fuzz::fail("a node without a kind name", text);
    (void)ts_tree_cursor_current_field_name(&cursor);
    any_error = any_error || ts_node_is_error(node) || ts_node_is_missing(node);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      ancestors.push_back({start, end});
      continue;
    }
    while (!ts_tree_cursor_goto_next_sibling(&cursor)) {
      if (!ts_tree_cursor_goto_parent(&cursor)) {
        ts_tree_cursor_delete(&cursor);
        if (any_error && !ts_node_has_error(root)) fuzz::fail("an error node in a tree without error", text);
        return;
      }
      ancestors.pop_back();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TSParser* parser = [] {
    TSParser* created = ts_parser_new();
    if (!ts_parser_set_language(created, tree_sitter_nix()))
      fuzz::fail("the runtime refuses the grammar", {});
    return created;
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
  if (tree == nullptr) fuzz::fail("no tree", text);
  walk(ts_tree_root_node(tree), text);
  if (ts_node_has_error(ts_tree_root_node(tree))) {
    static ts::Parser logged(tree_sitter_nix());
    Tesk::Nix::budget_detail::Budget over_budget;
    if (Tesk::Nix::first_error(logged, text, over_budget).token.start > text.size())
      fuzz::fail("the first error lies outside the text", text);
  }
  ts_tree_delete(tree);
  return 0;
}
