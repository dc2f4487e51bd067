/// \file
/// Under AddressSanitizer the arena poisons the memory it has not handed out,
/// so that a use after reset, or past the end of a piece, is reported. In
/// other builds these tests are skipped.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "tesk/collections/arena.hpp"

#ifdef COLLECTIONS_VOP_ASAN

namespace {

using CollectionsVop::Arena;

bool poisoned(const void* address) { return __asan_address_is_poisoned(address) != 0; }

TEST(arena_poison_test, only_pieces_handed_out_are_addressable) {
  Arena arena(4096);
  const std::byte* block = arena.current().data.get();
  EXPECT_TRUE(poisoned(block));
  EXPECT_TRUE(poisoned(block + 4095));

  auto* piece = static_cast<std::byte*>(arena.alloc(24, 8));
  EXPECT_FALSE(poisoned(piece));
  EXPECT_FALSE(poisoned(piece + 23));
  EXPECT_TRUE(poisoned(piece + 24));
}

TEST(arena_poison_test, reset_poisons_every_piece_again) {
  struct Case {
    const char* name;
    size_t second_request;  // larger than a block: reset then merges two blocks
  };
  for (const Case& c : {Case{"one-block", 100}, Case{"merged-blocks", 10000}}) {
    SCOPED_TRACE(c.name);
    Arena arena(4096);
    auto* first = static_cast<std::byte*>(arena.alloc(64, 8));
    auto* second = static_cast<std::byte*>(arena.alloc(c.second_request, 8));
    std::memset(second, 1, c.second_request);
    arena.reset();
    EXPECT_TRUE(poisoned(arena.current().data.get()));
    EXPECT_TRUE(poisoned(arena.current().data.get() + arena.current().size - 1));
    if (c.second_request < 4096) {
      EXPECT_TRUE(poisoned(first));  // still the arena's block
    }
    auto* again = static_cast<std::byte*>(arena.alloc(64, 8));
    EXPECT_FALSE(poisoned(again));
    EXPECT_TRUE(poisoned(again + 64));
  }
}

// The fault the poisoning exists for: a string whose arena was reset under it.
TEST(arena_poison_test, use_after_reset_is_reported) {
  EXPECT_DEATH(
      {
        Arena arena(4096);
        const ArenaString text(200, 'x', arena);
        arena.reset();
        std::fprintf(stderr, "%c\n", text[100]);
      },
      "use-after-poison");
}

}  // namespace

#else

TEST(arena_poison_test, needs_address_sanitizer) { GTEST_SKIP() << "built without AddressSanitizer"; }

#endif
