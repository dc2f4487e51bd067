/// \file
/// The block arena, its allocator adaptor and the arena string: offsets,
/// alignment, block growth, reset merging, and which arena a copy draws on.
#include "tesk/collections/arena.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using CollectionsVop::Arena;
using CollectionsVop::ArenaAllocator;

// Longer than any in-object string capacity, so the buffer comes from an arena.
const std::string LONG_TEXT(100, 'x');

// The start of the block being filled now. A request that opens a block changes the answer, so a
// test that wants an earlier block must keep its pointer before that request.
std::byte* block_start(const Arena& arena) { return arena.current().data.get(); }

// Also reads block memory the arena has not handed out, which is poisoned
// under AddressSanitizer, so the reads are not instrumented.
__attribute__((no_sanitize_address)) bool all_zero(const std::byte* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != std::byte{0}) return false;
  }
  return true;
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with a macro, clang through `__has_feature`. The feature test sits
// in an inner `#if` because a preprocessor that lacks `__has_feature` could not parse the call,
// even behind a `defined` check in the same condition.
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif
#else
constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

// One call of `alloc`, with the members in the order of its arguments.
struct Request {
  size_t size;
  size_t alignment;
};

// The first block exists before any request: capacity is already 4096 while offset and total are
// 0.
TEST(arena_test, starts_with_one_zero_filled_block) {
  Arena arena(4096);
  EXPECT_EQ(arena.block_count(), 1u);
  EXPECT_EQ(arena.block_size(), 4096u);
  EXPECT_EQ(arena.capacity(), 4096u);
  EXPECT_EQ(arena.current().size, 4096u);
  EXPECT_EQ(arena.offset(), 0u);
  EXPECT_EQ(arena.total_allocated(), 0u);
  EXPECT_TRUE(all_zero(block_start(arena), 4096));
}

TEST(arena_test, pieces_are_aligned_within_their_block) {
  struct Case {
    const char* name;
    std::vector<Request> requests;
    std::vector<size_t> expected_offsets;  // where each piece starts in the block
    size_t expected_offset;
    size_t expected_total;  // padding is not counted
  };
  // In "byte-then-word" the first piece ends at 10, alignment 8 moves the second to 16, and it
  // ends at 24; the total is 10 + 8 = 18, without the 6 bytes of padding. In "wide-alignment" the
  // pieces start at 0, 64 and 68, ending at 69 with a total of 6.
  const Case cases[] = {
      {"byte-then-word", {{10, 1}, {8, 8}}, {0, 16}, 24, 18},
      {"already-aligned", {{16, 8}, {8, 8}}, {0, 16}, 24, 24},
      {"one-byte-steps", {{1, 1}, {1, 1}, {1, 1}}, {0, 1, 2}, 3, 3},
      {"wide-alignment", {{1, 1}, {4, 64}, {1, 2}}, {0, 64, 68}, 69, 6},
      {"empty-piece-still-aligns", {{3, 1}, {0, 4}, {1, 1}}, {0, 4, 4}, 5, 4},
      {"fills-block-exactly", {{4000, 1}, {96, 1}}, {0, 4000}, 4096, 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arena arena(4096);
    for (size_t i = 0; i < c.requests.size(); ++i) {
      auto* piece = static_cast<std::byte*>(arena.alloc(c.requests[i].size, c.requests[i].alignment));
      EXPECT_EQ(piece - block_start(arena), static_cast<std::ptrdiff_t>(c.expected_offsets[i]))
          << "piece " << i;
    }
    // One block throughout also means that each offset above was measured from the same start.
    EXPECT_EQ(arena.block_count(), 1u);
    EXPECT_EQ(arena.offset(), c.expected_offset);
    EXPECT_EQ(arena.total_allocated(), c.expected_total);
  }
}

// The first two pieces end at offset 24. The 4072 bytes left cannot hold 5000, and neither can a
// usual block, so the new block is exactly 5000 bytes. The total, 10 + 8 + 5000 = 5018, leaves out
// both the padding and the abandoned tail.
TEST(arena_test, oversized_request_gets_a_block_of_its_own_size) {
  Arena arena(4096);
  arena.alloc(10, 1);
  arena.alloc(8, 8);

  void* big = arena.alloc(5000, 8);
  EXPECT_EQ(arena.block_count(), 2u);
  EXPECT_EQ(big, block_start(arena));
  EXPECT_EQ(arena.current().size, 5000u);
  EXPECT_EQ(arena.offset(), 5000u);
  EXPECT_EQ(arena.total_allocated(), 5018u);

  // The oversized block is full, so the next byte opens a block of the usual size.
  void* next = arena.alloc(1, 1);
  EXPECT_EQ(arena.block_count(), 3u);
  EXPECT_EQ(next, block_start(arena));
  EXPECT_EQ(arena.current().size, 4096u);
  EXPECT_EQ(arena.offset(), 1u);
  EXPECT_EQ(arena.total_allocated(), 5019u);
  // Capacity sums whole blocks, including the tail of the first one that no request will use.
  EXPECT_EQ(arena.capacity(), 4096u + 5000u + 4096u);
}

TEST(arena_test, request_that_does_not_fit_abandons_the_block_tail) {
  struct Case {
    const char* name;
    Request first;
    Request second;
    size_t expected_blocks;
    size_t expected_offset;
  };
  // With blocks of 128 bytes, 100 + 28 ends exactly at the limit, while 100 + 29 = 129 opens a
  // second block. In the last case 130 bytes need a block of 130; aligning its end to 8 gives 136,
  // so even an empty piece needs a third block. An unsigned "size minus aligned offset" would wrap
  // there and seem to leave plenty of room.
  const Case cases[] = {
      {"fits-to-the-last-byte", {100, 1}, {28, 4}, 1, 128},
      {"one-byte-too-many", {100, 1}, {29, 1}, 2, 29},
      // The first request fills a block of its own odd size, so the padding
      // alone passes the end of that block.
      {"padding-passes-the-end", {130, 1}, {0, 8}, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arena arena(128);
    arena.alloc(c.first.size, c.first.alignment);
    void* piece = arena.alloc(c.second.size, c.second.alignment);
    EXPECT_EQ(arena.block_count(), c.expected_blocks);
    EXPECT_EQ(arena.offset(), c.expected_offset);
    EXPECT_EQ(arena.total_allocated(), c.first.size + c.second.size);
    EXPECT_GE(static_cast<std::byte*>(piece), block_start(arena));
    // The end may equal the end of the block, as a piece may use the last byte.
    EXPECT_LE(static_cast<std::byte*>(piece) + c.second.size, block_start(arena) + arena.current().size);
  }
}

TEST(arena_test, fresh_blocks_are_zero_filled) {
  Arena arena(64);
  auto* first = static_cast<std::byte*>(arena.alloc(64, 1));
  // Dirtying the full first block ensures that the zeros checked below belong to the new one.
  std::memset(first, 0xab, 64);
  auto* second = static_cast<std::byte*>(arena.alloc(200, 1));
  EXPECT_EQ(arena.block_count(), 2u);
  EXPECT_TRUE(all_zero(second, 200));
}

TEST(arena_test, failed_request_leaves_the_blocks_and_total_as_they_were) {
  if (UNDER_ADDRESS_SANITIZER)
    GTEST_SKIP() << "the sanitizer aborts on a request this large instead of failing it";
  Arena arena(4096);
  void* first = arena.alloc(3, 1);
  const std::byte* block = block_start(arena);

  // The size is far beyond what memory can supply, yet small enough that adding padding does not
  // wrap `size_t`, so it is obtaining the block that fails.
  EXPECT_THROW(arena.alloc(SIZE_MAX / 4, 8), std::bad_alloc);
  EXPECT_EQ(arena.block_count(), 1u);
  EXPECT_EQ(block_start(arena), block);
  EXPECT_EQ(arena.total_allocated(), 3u);
  EXPECT_LE(arena.offset(), 8u);  // at most the padding of the failed request

  // The arena goes on serving from the same block.
  auto* next = static_cast<std::byte*>(arena.alloc(1, 1));
  // The bounds accept either outcome for the failed request's padding: the next byte may lie at
  // offset 3 or at 8.
  EXPECT_GT(next, static_cast<std::byte*>(first));
  EXPECT_LT(next, block + 4096);
  EXPECT_EQ(arena.total_allocated(), 4u);
}

TEST(arena_test, reset_merges_blocks_into_one) {
  Arena arena(4096);
  arena.alloc(10, 1);
  arena.alloc(8, 8);
  // The two later blocks are filled with a non-zero byte so that old contents carried into the
  // merged block would show in the final check.
  std::memset(arena.alloc(5000, 8), 0xab, 5000);
  std::memset(arena.alloc(1, 1), 0xab, 1);
  ASSERT_EQ(arena.block_count(), 3u);

  arena.reset();
  EXPECT_EQ(arena.block_count(), 1u);
  // The merged block has the summed capacity, 4096 + 5000 + 4096 = 13192. The usual size for later
  // blocks stays 4096.
  EXPECT_EQ(arena.current().size, 13192u);
  EXPECT_EQ(arena.capacity(), 13192u);
  EXPECT_EQ(arena.offset(), 0u);
  EXPECT_EQ(arena.total_allocated(), 0u);
  EXPECT_EQ(arena.block_size(), 4096u);
  EXPECT_TRUE(all_zero(block_start(arena), 13192));
}

TEST(arena_test, reset_after_merge_allocates_no_further_block_for_the_same_job) {
  Arena arena(256);
  // Each piece takes 100 bytes and starts at a multiple of 8, so a 256-byte block holds two, at 0
  // and 104, and the job needs ten blocks. Merged, they give 2560 bytes; the twentieth piece ends
  // at 19 * 104 + 100 = 2076, so the second run fits in one block.
  const auto job = [&arena] {
    for (int i = 0; i < 20; ++i) arena.alloc(100, 8);
  };
  job();
  ASSERT_GT(arena.block_count(), 1u);
  arena.reset();
  const size_t merged = arena.capacity();
  const std::byte* merged_block = block_start(arena);

  job();
  EXPECT_EQ(arena.block_count(), 1u);
  EXPECT_EQ(block_start(arena), merged_block);
  arena.reset();
  EXPECT_EQ(arena.capacity(), merged);
  EXPECT_EQ(block_start(arena), merged_block);
}

// Unlike a merging reset, this one leaves old bytes behind, so code that takes memory after a
// reset cannot count on zeros.
TEST(arena_test, reset_with_one_block_keeps_it_and_its_contents) {
  Arena arena(4096);
  auto* piece = static_cast<std::byte*>(arena.alloc(16, 1));
  std::memset(piece, 0xab, 16);
  const std::byte* block = block_start(arena);

  arena.reset();
  EXPECT_EQ(arena.block_count(), 1u);
  EXPECT_EQ(block_start(arena), block);
  EXPECT_EQ(arena.offset(), 0u);
  EXPECT_EQ(arena.total_allocated(), 0u);

  // The block is rewound, not cleared: the next piece starts where the old one
  // did, with the old bytes still in it.
  auto* again = static_cast<std::byte*>(arena.alloc(16, 1));
  EXPECT_EQ(again, piece);
  EXPECT_EQ(again[15], std::byte{0xab});
}

// The blocks change owner without their bytes moving, so pieces handed out before the move keep
// their addresses. The total is 24 + 5000 = 5024, and the source is left with no block.
TEST(arena_test, move_hands_over_blocks_and_counters) {
  Arena source(4096);
  source.alloc(24, 8);
  void* piece = source.alloc(5000, 8);

  Arena moved(std::move(source));
  EXPECT_EQ(moved.block_count(), 2u);
  EXPECT_EQ(moved.offset(), 5000u);
  EXPECT_EQ(moved.total_allocated(), 5024u);
  EXPECT_EQ(block_start(moved), piece);
  EXPECT_EQ(source.block_count(), 0u);
}

// Three ints take bytes 0 to 12 and five more end at 32. Giving back even the last piece does not
// rewind the offset, so the next int lands right behind it.
TEST(arena_allocator_test, deallocate_leaves_the_arena_unchanged) {
  Arena arena(4096);
  ArenaAllocator<int> alloc(arena);
  int* first = alloc.allocate(3);
  int* second = alloc.allocate(5);
  alloc.deallocate(first, 3);
  alloc.deallocate(second, 5);
  EXPECT_EQ(arena.offset(), 32u);
  EXPECT_EQ(arena.total_allocated(), 32u);
  // Nothing is reused before a reset.
  EXPECT_EQ(alloc.allocate(1), second + 5);
}

TEST(arena_allocator_test, allocates_with_the_alignment_of_its_type) {
  Arena arena(4096);
  ArenaAllocator<char>(arena).allocate(1);
  double* d = ArenaAllocator<double>(arena).allocate(2);
  // The char ends at 1, so the first double is moved to 8 and the pair ends at 24. The total
  // counts 1 + 16 = 17 bytes.
  EXPECT_EQ(reinterpret_cast<std::byte*>(d) - block_start(arena), 8);
  EXPECT_EQ(arena.offset(), 24u);
  EXPECT_EQ(arena.total_allocated(), 17u);
}

TEST(arena_allocator_test, count_that_overflows_the_byte_size_throws) {
  Arena arena(4096);
  ArenaAllocator<double> alloc(arena);
  // This is the smallest count whose byte size wraps: with 8-byte doubles, 2^61 * 8 is 0 in 64
  // bits. An unchecked product would yield an empty piece for a huge array.
  EXPECT_THROW(alloc.allocate(SIZE_MAX / sizeof(double) + 1), std::bad_array_new_length);
  EXPECT_EQ(arena.total_allocated(), 0u);
}

// Both arenas have the same block size, so only their identity can tell them apart. Containers
// rely on this: equal allocators let one take over the other's buffer.
TEST(arena_allocator_test, equal_exactly_when_bound_to_the_same_arena) {
  Arena a(64);
  Arena b(64);
  const ArenaAllocator<int> int_a(a);
  const ArenaAllocator<double> double_a(a);
  const ArenaAllocator<int> int_b(b);
  EXPECT_TRUE(int_a == ArenaAllocator<int>(a));
  EXPECT_TRUE(int_a == double_a);
  EXPECT_TRUE(double_a == int_a);
  EXPECT_FALSE(int_a == int_b);
  EXPECT_TRUE(int_a != int_b);
  EXPECT_FALSE(int_a != double_a);
}

// Containers that allocate something other than their element type, such as list nodes, rebind the
// allocator. The conversion must carry the arena both ways.
TEST(arena_allocator_test, rebinding_keeps_the_arena) {
  Arena arena(64);
  const ArenaAllocator<int> alloc(arena);
  using Rebound = std::allocator_traits<ArenaAllocator<int>>::rebind_alloc<std::string>;
  static_assert(std::is_same_v<Rebound, ArenaAllocator<std::string>>);
  const Rebound rebound(alloc);
  EXPECT_EQ(rebound.arena(), &arena);
  EXPECT_EQ(ArenaAllocator<int>(rebound).arena(), &arena);
}

// Containers must keep their own arena on assignment and swap, and a copy must
// draw on the arena of its source: the allocator declares no propagation and
// is never always-equal.
using Traits = std::allocator_traits<ArenaAllocator<int>>;
// These are checked at compile time. Since arenas are not propagated and may differ, a container
// must compare allocators before a move assignment may take over a buffer.
static_assert(!Traits::propagate_on_container_copy_assignment::value);
static_assert(!Traits::propagate_on_container_move_assignment::value);
static_assert(!Traits::propagate_on_container_swap::value);
static_assert(!Traits::is_always_equal::value);

// Default-constructible only for clang's sake (see the constructor): such an
// allocator refuses to allocate rather than write through no arena.
TEST(arena_allocator_test, without_an_arena_refuses_to_allocate) {
  ArenaAllocator<int> unbound;
  EXPECT_EQ(unbound.arena(), nullptr);
  EXPECT_THROW(unbound.allocate(1), std::bad_alloc);
}

TEST(arena_string_test, short_string_needs_no_arena_memory) {
  Arena arena(4096);
  ArenaString s("short", arena);
  EXPECT_EQ(arena.total_allocated(), 0u);
  EXPECT_EQ(s, "short");
}

// The extra byte is the terminator. Chars need no padding, so the buffer starts at the very
// beginning of the block.
TEST(arena_string_test, long_string_takes_its_capacity_plus_one_from_its_arena) {
  Arena arena(4096);
  ArenaString s(LONG_TEXT.data(), LONG_TEXT.size(), arena);
  EXPECT_EQ(arena.total_allocated(), s.capacity() + 1);
  EXPECT_EQ(reinterpret_cast<const std::byte*>(s.data()), block_start(arena));
}

TEST(arena_string_test, copy_allocates_in_the_arena_of_its_source) {
  Arena a(4096);
  Arena b(4096);
  const ArenaString source(LONG_TEXT.data(), LONG_TEXT.size(), a);
  const size_t a_before = a.total_allocated();

  const ArenaString copy = source;
  EXPECT_EQ(copy.get_allocator().arena(), &a);
  EXPECT_EQ(a.total_allocated(), a_before + copy.capacity() + 1);
  EXPECT_EQ(b.total_allocated(), 0u);

  // A container of arena b holding the copy still holds a string of arena a.
  std::vector<ArenaString, ArenaAllocator<ArenaString>> strings(b);
  // Reserving first takes the vector's own storage from arena b before the measurement; after
  // that, a change in b's total could only come from the string.
  strings.reserve(1);
  const size_t b_before = b.total_allocated();
  strings.push_back(source);
  EXPECT_EQ(strings[0].get_allocator().arena(), &a);
  EXPECT_EQ(b.total_allocated(), b_before);
}

TEST(arena_string_test, assignment_keeps_the_destination_arena) {
  Arena a(4096);
  Arena b(4096);
  const ArenaString source(LONG_TEXT.data(), LONG_TEXT.size(), a);

  ArenaString copied(b);
  copied = source;
  EXPECT_EQ(copied.get_allocator().arena(), &b);
  EXPECT_EQ(copied, source);

  ArenaString from_a(LONG_TEXT.data(), LONG_TEXT.size(), a);
  ArenaString moved(b);
  // The allocators are unequal and do not propagate, so this move cannot take the buffer over; the
  // characters go into memory of arena b.
  moved = std::move(from_a);
  EXPECT_EQ(moved.get_allocator().arena(), &b);
  EXPECT_EQ(moved, source);
  // Both strings have their own buffer in b, each at least 100 characters and a terminator, so at
  // least 202 bytes. Capacity may exceed the length, hence no exact figure.
  EXPECT_GE(b.total_allocated(), 2 * (LONG_TEXT.size() + 1));
}

TEST(arena_string_test, growth_abandons_the_old_buffer_in_the_arena) {
  Arena arena(4096);
  ArenaString s(LONG_TEXT.data(), LONG_TEXT.size(), arena);
  const size_t first_buffer = arena.total_allocated();
  // Adding as many characters as the whole capacity to a non-empty string forces a reallocation.
  // The old buffer stays counted, so the total is the sum of both buffers.
  s.append(s.capacity(), 'y');
  EXPECT_EQ(arena.total_allocated(), first_buffer + s.capacity() + 1);
}

}  // namespace
