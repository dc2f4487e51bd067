/// \file
/// The grammar's parse table where the runtime's interface stops short: which
/// actions a state takes on a token, so that the reductions an LR parser makes
/// before it gives up on a token can be replayed. Read through the layout the
/// generated parser and the runtime share (ABI 15).
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <span>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wpedantic"
#include <tree_sitter/parser.h>
#pragma GCC diagnostic pop
// The header's macros serve the generated parser alone.
#undef UNUSED
#undef START_LEXER
#undef ADVANCE
#undef ADVANCE_MAP
#undef SKIP
#undef ACCEPT_TOKEN
#undef END_STATE
#undef SMALL_STATE
#undef STATE
#undef ACTIONS
#undef SHIFT
#undef SHIFT_REPEAT
#undef SHIFT_EXTRA
#undef REDUCE
#undef RECOVER
#undef ACCEPT_INPUT

#include "tesk/cpp_tree_sitter.hpp"

namespace Tesk::Nix::parse_table {

/// How many of `language`'s symbols are tokens: they come first.
inline ts::Symbol token_count(ts::Language language) {
  return static_cast<ts::Symbol>(language.impl->token_count);
}

/// The actions state `state` takes on token `token`; none when the token
/// cannot come next there.
inline std::span<const TSParseAction> actions(ts::Language language, ts::StateId state, ts::Symbol token) {
  const TSLanguage& table = *language.impl;
  uint16_t index = 0;
  if (state < table.large_state_count) {
    index = table.parse_table[size_t{state} * table.symbol_count + token];
  } else {
    // A small state lists its tokens in groups that share one action entry.
    const uint16_t* data =
        &table.small_parse_table[table.small_parse_table_map[state - table.large_state_count]];
    const uint16_t groups = *data++;
    for (uint16_t group = 0; group < groups && index == 0; ++group) {
      const uint16_t entry = *data++;
      const uint16_t count = *data++;
      for (uint16_t i = 0; i < count; ++i) {
        if (data[i] == token) index = entry;
      }
      data += count;
    }
  }
  const TSParseActionEntry* entry = &table.parse_actions[index];
  return {&entry[1].action, entry[0].entry.count};
}

}  // namespace Tesk::Nix::parse_table
