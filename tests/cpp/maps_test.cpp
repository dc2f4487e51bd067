/// \file
/// The insertion-ordered map as attribute sets use it: order, overwrites, byte
/// keys, and that copies and moves leave every map with an index over its own
/// entries in its own arena.
#include "tesk/collections/maps.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tesk/nix/value.hpp"

namespace {

using Tesk::Nix::Arena;
using Tesk::Nix::NixStr;
using Tesk::Nix::NixValue;
using Attrset = Tesk::Nix::nix::attrset;

// The length is passed along, so a NUL byte inside the text does not end the key.
NixStr key(std::string_view text, Arena& arena) { return NixStr(text.data(), text.size(), arena); }

NixValue integer(int64_t v) { return NixValue(v); }

// Gives the keys in iteration order as owned strings, so that expectations cover both content and
// position.
std::vector<std::string> keys_of(const Attrset& map) {
  std::vector<std::string> keys;
  for (const auto& entry : map) keys.emplace_back(entry.first);
  return keys;
}

std::vector<int64_t> ints_of(const Attrset& map) {
  std::vector<int64_t> values;
  for (const auto& entry : map) values.push_back(entry.second.as_int());
  return values;
}

// Goes through insert, so a repeated key would overwrite and not add a second entry.
Attrset map_of(const std::vector<std::pair<std::string, int64_t>>& entries, Arena& arena) {
  Attrset map(arena);
  for (const auto& [k, v] : entries) map.insert(key(k, arena), integer(v));
  return map;
}

TEST(maps_test, new_map_is_empty) {
  Arena arena(4096);
  const Attrset map(arena);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(map.begin(), map.end());
}

TEST(maps_test, subscript_appends_a_null_entry_once) {
  Arena arena(4096);
  Attrset map(arena);
  NixValue& slot = map[key("a", arena)];
  EXPECT_TRUE(slot.is_null());
  EXPECT_EQ(map.size(), 1u);

  NixValue& again = map[key("a", arena)];
  // The equal address shows that the second subscript reached the stored entry and appended
  // nothing.
  EXPECT_EQ(&again, &slot);
  EXPECT_EQ(map.size(), 1u);
  EXPECT_EQ(&map.begin()->second, &slot);
}

TEST(maps_test, overwrite_keeps_the_first_position) {
  Arena arena(4096);
  Attrset map(arena);
  map.insert(key("b", arena), integer(1));
  map.insert(key("a", arena), integer(2));
  map.insert(key("b", arena), integer(3));
  // The third insert changes the value of b from 1 to 3 but leaves it in front of a.
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(ints_of(map), (std::vector<int64_t>{3, 2}));

  map[key("a", arena)] = integer(4);
  EXPECT_EQ(keys_of(map), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(ints_of(map), (std::vector<int64_t>{3, 4}));
}

TEST(maps_test, known_key_allocates_nothing) {
  Arena arena(4096);
  Attrset map(arena);
  // 100 characters do not fit a string's inline buffer, so any copy of this key would have to take
  // memory from the arena and show in the count.
  const NixStr long_key = key(std::string(100, 'k'), arena);
  map.insert(long_key, integer(1));
  const size_t used = arena.total_allocated();

  map.insert(long_key, integer(2));
  map[long_key] = integer(3);
  EXPECT_EQ(arena.total_allocated(), used);
  EXPECT_EQ(ints_of(map), (std::vector<int64_t>{3}));
}

TEST(maps_test, keys_are_compared_by_length_and_bytes) {
  using namespace std::string_view_literals;
  struct Case {
    const char* name;
    std::string_view first;
    std::string_view second;
  };
  // The two long keys have equal length and differ only in byte 101, so a comparison that stops
  // early would merge them.
  const std::string long_a = std::string(100, 'x') + "a";
  const std::string long_b = std::string(100, 'x') + "b";
  const Case cases[] = {
      {"trailing-nul", "a"sv, "a\0"sv},
      {"empty-and-nul", ""sv, "\0"sv},
      {"after-inner-nul", "a\0b"sv, "a\0c"sv},
      {"high-bytes", "\xff"sv, "\xfe"sv},
      {"invalid-utf8-prefix", "\xc3"sv, "\xc3\xa9"sv},
      {"long-last-byte", long_a, long_b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arena arena(4096);
    Attrset map(arena);
    map.insert(key(c.first, arena), integer(1));
    map.insert(key(c.second, arena), integer(2));
    // Checked before the lookups below, because a subscript with an unknown key would itself add
    // an entry.
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map[key(c.first, arena)].as_int(), 1);
    EXPECT_EQ(map[key(c.second, arena)].as_int(), 2);
    // Still two, so both subscripts found their entries instead of appending new ones.
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(keys_of(map), (std::vector<std::string>{std::string(c.first), std::string(c.second)}));
  }
}

TEST(maps_test, order_and_lookups_survive_index_growth) {
  Arena arena(4096);
  Attrset map(arena);
  std::vector<std::string> expected;
  // Descending names, so insertion order differs from any sorted or hashed order.
  for (int64_t i = 999; i >= 0; --i) {
    expected.push_back("key" + std::to_string(i));
    map.insert(key(expected.back(), arena), integer(i));
  }
  EXPECT_EQ(keys_of(map), expected);
  // Looks the keys up in the opposite order to their insertion. The name and value carry the same
  // number, so an index that points to the wrong entry shows at once.
  for (int64_t i = 0; i < 1000; ++i) {
    EXPECT_EQ(map[key("key" + std::to_string(i), arena)].as_int(), i);
  }
  // A missed lookup would have appended an entry and raised the count.
  EXPECT_EQ(map.size(), 1000u);
}

/// Entries "k0", "k1", ... with values 0, 1, ...: enough of them and the map
/// finds keys through its index instead of scanning.
std::vector<std::pair<std::string, int64_t>> numbered(size_t count) {
  std::vector<std::pair<std::string, int64_t>> entries;
  for (size_t i = 0; i < count; ++i) entries.emplace_back("k" + std::to_string(i), static_cast<int64_t>(i));
  return entries;
}

// Stated relative to the limit, so the tests still reach the index when the limit changes.
constexpr size_t INDEXED = Attrset::LINEAR_LIMIT + 4;

// The map allocates from one arena and the key from another, so the growth of the key's arena
// measures exactly how many copies of the key were made.
TEST(maps_test, key_copies_use_the_arena_of_the_callers_key) {
  struct Case {
    const char* name;
    size_t entries_before;
    size_t copies;  // in the entry, and in the index once a lookup has indexed it
  };
  for (const Case& c : {Case{"small", 0, 1}, Case{"indexed", INDEXED, 2}}) {
    SCOPED_TRACE(c.name);
    Arena map_arena(4096);
    Arena key_arena(4096);
    Attrset map = map_of(numbered(c.entries_before), map_arena);
    const NixStr long_key = key(std::string(100, 'k'), key_arena);
    const size_t key_arena_before = key_arena.total_allocated();

    // Appends the entry, which makes the first copy of the key.
    map[long_key];
    // In a map beyond the scan limit this lookup brings the index up to date, which makes the
    // second copy; a small map scans and copies nothing.
    map.find(long_key);
    // A copy takes its capacity plus one byte for the terminator, so the growth is one such block
    // for the small map and two for the indexed one.
    EXPECT_EQ(key_arena.total_allocated(), key_arena_before + c.copies * (long_key.capacity() + 1));
    EXPECT_GT(map_arena.total_allocated(), 0u);
    // The stored key lives in the arena of the key that was passed in, so that arena must outlive
    // the map.
    EXPECT_EQ(std::prev(map.end())->first.get_allocator().arena(), &key_arena);
  }
}

// Covers the bulk-fill path: entries go in without a search, and the cost of the index is put off
// until something is looked up. The keys given to append_new must not be in the map yet, and the
// numbered names are distinct.
TEST(maps_test, appending_new_keys_hashes_nothing_until_a_lookup) {
  Arena arena(4096);
  Attrset map(arena);
  for (const auto& [k, v] : numbered(INDEXED)) map.append_new(key(k, arena), integer(v));
  // Taken after the fill; walking the entries must not change it, since iteration needs no index.
  const size_t filled = arena.total_allocated();
  EXPECT_EQ(keys_of(map).size(), INDEXED);
  EXPECT_EQ(arena.total_allocated(), filled);  // no index nodes yet

  // The first lookup in a map of this size builds the index, and its nodes are what makes the
  // arena grow.
  EXPECT_EQ(map[key("k3", arena)].as_int(), 3);
  EXPECT_GT(arena.total_allocated(), filled);
  map.append_new(key("late", arena), integer(99));
  // This key came in after the index was built, so the lookup must also take in entries appended
  // since then.
  EXPECT_EQ(map.find(key("late", arena))->second.as_int(), 99);
  EXPECT_EQ(map.size(), INDEXED + 1);
}

// Looks up every earlier key after each insert, so the step from scanning to the index is tested
// at the very size where it happens, and so are the sizes on both sides of it.
TEST(maps_test, growing_past_the_scan_limit_keeps_every_key_findable) {
  Arena arena(4096);
  Attrset map(arena);
  for (const auto& [k, v] : numbered(INDEXED)) {
    map.insert(key(k, arena), integer(v));
    for (const auto& [seen, value] : numbered(static_cast<size_t>(v) + 1)) {
      // ASSERT stops at the first miss; going on would append null entries and blur the cause.
      ASSERT_EQ(map[key(seen, arena)].as_int(), value);
    }
  }
  EXPECT_EQ(map.size(), INDEXED);
}

TEST(maps_test, copy_is_deep_with_an_index_over_its_own_entries) {
  // Size 2 is found by scanning, the other size through the index.
  for (size_t size : {size_t{2}, INDEXED}) {
    SCOPED_TRACE(size);
    Arena arena(4096);
    Arena other(4096);
    const Attrset source = map_of(numbered(size), arena);
    const size_t used = arena.total_allocated();

    Attrset copy = source;
    // The copy takes its memory from the source's arena.
    EXPECT_GT(arena.total_allocated(), used);
    EXPECT_EQ(other.total_allocated(), 0u);
    EXPECT_EQ(keys_of(copy), keys_of(source));

    // An index copied as it stood would point into the source's entries.
    copy[key("k0", arena)] = integer(50);
    // A key known to neither map: it must lengthen the copy and leave the source at its old size.
    copy[key("new", arena)] = integer(60);
    EXPECT_EQ(copy.size(), size + 1);
    EXPECT_EQ(copy[key("k0", arena)].as_int(), 50);
    EXPECT_EQ(std::prev(copy.end())->second.as_int(), 60);
    // The copy now holds 50 for k0 while the source still holds 0, so the two share no entries.
    EXPECT_EQ(source.size(), size);
    EXPECT_EQ(source.begin()->second.as_int(), 0);
  }
}

TEST(maps_test, move_leaves_the_source_empty_and_bound_to_its_arena) {
  Arena arena(4096);
  Arena other(4096);
  Attrset source = map_of({{"a", 1}, {"b", 2}}, arena);
  // The address of the first entry is kept to tell a transfer of storage from a copy: after a
  // transfer the same entry sits at the same address.
  const auto* first_entry = &*source.begin();
  const size_t used = arena.total_allocated();

  Attrset moved(std::move(source));
  // Taking over the entries must cost no arena memory.
  EXPECT_EQ(arena.total_allocated(), used);
  EXPECT_EQ(&*moved.begin(), first_entry);
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): the state after a move is the point
  EXPECT_EQ(source.begin(), source.end());

  // The source can be filled again, from its own arena, without touching the
  // map that took its entries.
  source[key("c", arena)] = integer(3);
  EXPECT_GT(arena.total_allocated(), used);
  EXPECT_EQ(other.total_allocated(), 0u);
  EXPECT_EQ(keys_of(source), (std::vector<std::string>{"c"}));
  // The refill of the source went to new storage, so the moved map still finds its own a with
  // value 1.
  EXPECT_EQ(moved[key("a", arena)].as_int(), 1);
  EXPECT_EQ(keys_of(moved), (std::vector<std::string>{"a", "b"}));
}

TEST(maps_test, moving_into_a_value_leaves_the_source_empty_and_bound) {
  Arena arena(4096);
  Attrset source = map_of({{"a", 1}}, arena);
  // As with a plain move, the address shows that the value took over the entries and did not copy
  // them.
  const auto* entry = &*source.begin();

  const NixValue value(std::move(source));
  EXPECT_EQ(&*value.as_attrset().begin(), entry);
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
  const size_t used = arena.total_allocated();
  // The subscript appends a null entry. The growth of the arena shows that the emptied source can
  // still allocate from it.
  source[key("b", arena)];
  EXPECT_GT(arena.total_allocated(), used);
  EXPECT_EQ(keys_of(value.as_attrset()), (std::vector<std::string>{"a"}));
}

// Within one arena the storage can change hands, so the assignment allocates nothing and the old
// entries of the destination are given up.
TEST(maps_test, move_assignment_within_one_arena_transfers_the_entries) {
  Arena arena(4096);
  Attrset destination = map_of({{"x", 9}, {"y", 8}, {"z", 7}}, arena);
  Attrset source = map_of({{"a", 1}, {"b", 2}}, arena);
  const auto* first_entry = &*source.begin();
  const size_t used = arena.total_allocated();

  destination = std::move(source);
  EXPECT_EQ(arena.total_allocated(), used);
  EXPECT_EQ(&*destination.begin(), first_entry);
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(keys_of(destination), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(destination[key("b", arena)].as_int(), 2);
  // x was in the destination before the assignment. An index left over from then would still lead
  // to it; a correct lookup misses and appends a null entry at the end.
  EXPECT_EQ(destination[key("x", arena)].is_null(), true);
  EXPECT_EQ(keys_of(destination), (std::vector<std::string>{"a", "b", "x"}));
}

// Entries in another arena cannot simply be taken over, because the destination would then depend
// on the life of the source's arena.
TEST(maps_test, move_assignment_across_arenas_keeps_the_destination_arena) {
  using Entries = std::vector<std::pair<std::string, int64_t>>;
  struct Case {
    const char* name;
    Entries destination;
    Entries source;
  };
  const std::string long_key(100, 'k');
  // The rows vary which side is longer, since old places may be reused, added to or dropped. In
  // shared-keys-reordered, a moves from the second place to the first, so an old index would give
  // the wrong entry. The last two rows cross the scan limit in either direction.
  const Case cases[] = {
      {"into-empty", {}, {{"a", 1}, {"b", 2}}},
      {"into-shorter", {{"x", 9}}, {{"a", 1}, {"b", 2}, {"c", 3}}},
      {"into-same-length", {{"x", 9}, {"y", 8}}, {{"a", 1}, {"b", 2}}},
      {"into-longer", {{"x", 9}, {"y", 8}, {"z", 7}}, {{"a", 1}}},
      {"shared-keys-reordered", {{"b", 9}, {"a", 8}}, {{"a", 1}, {"b", 2}}},
      {"long-keys", {{long_key + "x", 9}}, {{long_key + "a", 1}, {long_key + "b", 2}}},
      {"from-empty", {{"x", 9}}, {}},
      {"indexed-into-small", {{"x", 9}}, numbered(INDEXED)},
      {"small-into-indexed", numbered(INDEXED), {{"a", 1}, {"b", 2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh arenas for each row, declared before the maps so that they outlive them.
    Arena dest_arena(4096);
    Arena source_arena(4096);
    Attrset destination = map_of(c.destination, dest_arena);
    Attrset source = map_of(c.source, source_arena);

    destination = std::move(source);
    std::vector<std::string> expected_keys;
    std::vector<int64_t> expected_values;
    // Expectations come from the table, as the source has been moved from.
    for (const auto& [k, v] : c.source) {
      expected_keys.push_back(k);
      expected_values.push_back(v);
    }
    EXPECT_EQ(keys_of(destination), expected_keys);
    EXPECT_EQ(ints_of(destination), expected_values);

    // Keys that took the place of old entries were copied into the
    // destination's arena.
    if (!c.destination.empty() && !c.source.empty()) {
      // Holds only where both sides had entries: then the first new key replaced an old one.
      EXPECT_EQ(destination.begin()->first.get_allocator().arena(), &dest_arena);
    }

    // Every lookup must land on the destination's own entries: a stale index
    // would miss (and append a duplicate) or write into the source's entries.
    for (size_t i = 0; i < expected_keys.size(); ++i) {
      // The new value is 100 plus the position, so it differs from the value just moved in and a
      // write that went elsewhere is noticed.
      destination[key(expected_keys[i], dest_arena)] = integer(100 + static_cast<int64_t>(i));
      expected_values[i] = 100 + static_cast<int64_t>(i);
    }
    // A lookup that missed would have left a second entry with the same key, which makes this list
    // longer.
    EXPECT_EQ(keys_of(destination), expected_keys);
    EXPECT_EQ(ints_of(destination), expected_values);

    // New entries still come from the destination's arena.
    const size_t dest_used = dest_arena.total_allocated();
    // Both arenas are measured, so the new entry must show in the destination's count and leave
    // the source's alone.
    const size_t source_used = source_arena.total_allocated();
    destination[key("new", dest_arena)] = integer(0);
    EXPECT_GT(dest_arena.total_allocated(), dest_used);
    EXPECT_EQ(source_arena.total_allocated(), source_used);
  }
}

}  // namespace
