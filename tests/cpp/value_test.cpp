/// \file
/// The Nix value: kinds and accessors, and which arena each copy and move
/// leaves a value's containers bound to.
#include "tesk/nix/value.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace {

using Tesk::Nix::Arena;
using Tesk::Nix::NixNull;
using Tesk::Nix::NixStr;
using Tesk::Nix::NixValue;
using Tesk::Nix::NULL_VALUE;
using Tesk::Nix::nix::array;
using Tesk::Nix::nix::attrset;

// Longer than any in-object string capacity, so the bytes live in an arena.
const std::string LONG_TEXT(100, 'x');

NixStr text(std::string_view s, Arena& arena) { return NixStr(s.data(), s.size(), arena); }

// Elements are emplaced as int64_t, so each is held as an int. The list refers to the arena, which
// must outlive it.
array ints(std::initializer_list<int64_t> values, Arena& arena) {
  array list(arena);
  for (int64_t v : values) list.emplace_back(v);
  return list;
}

std::vector<int64_t> ints_of(const array& list) {
  std::vector<int64_t> values;
  for (const NixValue& element : list) values.push_back(element.as_int());
  return values;
}

// Only std::bad_variant_access, thrown on reaching for the wrong alternative, is turned into text;
// other exceptions pass through and fail the test. The fixed answer for no exception makes the
// caller's comparison fail with a readable message.
std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::bad_variant_access& e) {
    return e.what();
  }
  return "nothing thrown";
}

// Throws when converted, so that constructing an alternative from it fails
// after the old one is gone.
struct ThrowsOnConversion {
  operator NixStr() const { throw std::runtime_error("conversion failed"); }  // NOLINT: converts on purpose
};

// Moves must not throw, or a growing list would copy its elements.
static_assert(std::is_nothrow_move_constructible_v<NixValue>);
// This holds although assigning across arenas can allocate, as the tests below show.
static_assert(std::is_nothrow_move_assignable_v<NixValue>);
static_assert(std::is_nothrow_move_constructible_v<attrset>);

TEST(value_test, each_kind_answers_exactly_its_own_test) {
  Arena arena(4096);
  struct Case {
    const char* name;
    NixValue value;
    size_t expected_index;
  };
  // The values are mostly false, zero or empty, so a test that looked at the content rather than
  // the kind would answer wrongly. The number is the place of the alternative in the variant.
  const Case cases[] = {
      {"default", NixValue(), 0},
      {"null-tag", NixValue(NixNull{}), 0},
      {"null-constant", NULL_VALUE, 0},
      {"bool", NixValue(false), 1},
      {"int", NixValue(int64_t{0}), 2},
      {"float", NixValue(0.0), 3},
      {"empty-string", NixValue(NixStr(arena)), 4},
      {"empty-list", NixValue(array(arena)), 5},
      {"empty-attrset", NixValue(attrset(arena)), 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const NixValue& v = c.value;
    EXPECT_EQ(v.data.index(), c.expected_index);
    // Listed in the order of the variant's alternatives, since place i is compared with the index:
    // for an int, index 2, only is_int may be true.
    const bool tests[] = {v.is_null(),   v.is_bool(),  v.is_int(),    v.is_float(),
                          v.is_string(), v.is_array(), v.is_attrset()};
    for (size_t i = 0; i < std::size(tests); ++i) EXPECT_EQ(tests[i], i == c.expected_index) << "test " << i;
  }
}

TEST(value_test, accessors_reach_the_held_alternative) {
  Arena arena(4096);
  NixValue flag(false);
  NixValue number(int64_t{1});
  NixValue real(0.5);
  NixValue str(text("a", arena));
  NixValue list{array(arena)};
  NixValue set{attrset(arena)};

  // Writes go through the references the accessors return, and each changes the starting value, so
  // an accessor that gave back a copy would show in the reads below. The fractions are exact in
  // binary and can be compared with ==.
  flag.as_bool() = true;
  number.as_int() = INT64_MIN;
  real.as_float() = -0.25;
  str.as_string() += "b";
  list.as_array().emplace_back(int64_t{7});
  set.as_attrset()[text("k", arena)] = NixValue(true);

  EXPECT_TRUE(std::as_const(flag).as_bool());
  EXPECT_EQ(std::as_const(number).as_int(), INT64_MIN);
  EXPECT_EQ(std::as_const(real).as_float(), -0.25);
  EXPECT_EQ(std::as_const(str).as_string(), "ab");
  EXPECT_EQ(ints_of(std::as_const(list).as_array()), std::vector<int64_t>{7});
  EXPECT_TRUE(std::as_const(set).as_attrset().begin()->second.as_bool());
}

TEST(value_test, wrong_kind_access_throws_and_leaves_the_value_unchanged) {
  Arena arena(4096);
  NixValue str(text(LONG_TEXT, arena));
  NixValue number(int64_t{3});
  NixValue null;
  struct Case {
    const char* name;
    std::function<void()> access;
  };
  const Case cases[] = {
      {"int-of-string", [&] { str.as_int(); }},
      {"const-int-of-string", [&] { std::as_const(str).as_int(); }},
      {"bool-of-int", [&] { number.as_bool(); }},
      {"float-of-int", [&] { number.as_float(); }},
      {"string-of-null", [&] { null.as_string(); }},
      {"array-of-string", [&] { str.as_array(); }},
      {"attrset-of-null", [&] { std::as_const(null).as_attrset(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The wording comes from the standard library's own exception (here that of libstdc++), so
    // another library would need other text.
    EXPECT_EQ(message_of(c.access), "std::get: wrong index for variant");
  }
  EXPECT_EQ(str.as_string(), std::string_view(LONG_TEXT));
  EXPECT_EQ(number.as_int(), 3);
  EXPECT_TRUE(null.is_null());
}

TEST(value_test, value_left_without_alternative_reports_it) {
  Arena arena(4096);
  NixValue value(int64_t{1});
  // emplace destroys the held int first and only then converts its argument. When the conversion
  // throws, there is neither an old nor a new alternative, which is the valueless state the rest
  // of the test relies on.
  EXPECT_THROW(value.data.emplace<NixStr>(ThrowsOnConversion{}), std::runtime_error);
  ASSERT_TRUE(value.data.valueless_by_exception());

  EXPECT_EQ(message_of([&] { value.as_int(); }), "std::get: variant is valueless");
  EXPECT_EQ(message_of([&] { std::visit([](const auto&) {}, value.data); }),
            "std::visit: variant is valueless");
  // A valueless variant has the index std::variant_npos, which matches no alternative. All the
  // tests must answer false, is_null too: valueless is not null.
  for (bool holds : {value.is_null(), value.is_bool(), value.is_int(), value.is_float(), value.is_string(),
                     value.is_array(), value.is_attrset()}) {
    EXPECT_FALSE(holds);
  }
  // Assigning a value gives it an alternative again.
  value = NixValue(text("back", arena));
  EXPECT_EQ(value.as_string(), "back");
}

TEST(value_test, copy_of_null_value_is_null_and_allocates_nothing) {
  Arena arena(4096);
  attrset set(arena);
  NixValue& slot = set[text("a", arena)];
  // Measured after the key is inserted, so that the map's own entry is not counted against the
  // null copies.
  const size_t used = arena.total_allocated();

  NixValue copy = NULL_VALUE;
  slot = NULL_VALUE;
  EXPECT_TRUE(copy.is_null());
  EXPECT_TRUE(slot.is_null());
  EXPECT_EQ(arena.total_allocated(), used);
  EXPECT_TRUE(NULL_VALUE.is_null());
}

TEST(value_test, move_construction_takes_over_storage) {
  Arena arena(4096);
  struct Case {
    const char* name;
    NixValue value;
    // Gives an address inside the value's storage, the same before and after if the storage is
    // handed over. Scalars have none and return nullptr.
    std::function<const void*(const NixValue&)> storage;  // what must not move
    // Moved-from containers are empty, while scalars are merely copied and keep their value.
    std::function<bool(const NixValue&)> left_as_expected;
  };
  array list = ints({1, 2, 3}, arena);
  attrset set(arena);
  set[text("a", arena)] = NixValue(int64_t{1});
  Case cases[] = {
      {"string", NixValue(text(LONG_TEXT, arena)), [](const NixValue& v) { return v.as_string().data(); },
       [](const NixValue& v) { return v.as_string().empty(); }},
      {"list", NixValue(std::move(list)), [](const NixValue& v) { return v.as_array().data(); },
       [](const NixValue& v) { return v.as_array().empty(); }},
      {"attrset", NixValue(std::move(set)), [](const NixValue& v) { return &*v.as_attrset().begin(); },
       [](const NixValue& v) { return v.as_attrset().empty(); }},
      {"bool", NixValue(true), [](const NixValue&) { return nullptr; },
       [](const NixValue& v) { return v.as_bool(); }},
      {"int", NixValue(int64_t{-5}), [](const NixValue&) { return nullptr; },
       [](const NixValue& v) { return v.as_int() == -5; }},
      {"float", NixValue(2.5), [](const NixValue&) { return nullptr; },
       [](const NixValue& v) { return v.as_float() == 2.5; }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const void* storage = c.storage(c.value);
    const size_t used = arena.total_allocated();

    const NixValue moved(std::move(c.value));
    EXPECT_EQ(c.storage(moved), storage);
    EXPECT_EQ(arena.total_allocated(), used);
    // The source keeps its kind: a moved-from string is still a string, not null.
    EXPECT_EQ(moved.data.index(), c.value.data.index());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(c.left_as_expected(c.value)) << "moved-from value";
  }
}

TEST(value_test, moving_a_list_into_a_null_slot_copies_nothing) {
  Arena map_arena(4096);
  Arena list_arena(4096);
  attrset set(map_arena);
  NixValue& slot = set[text("list", map_arena)];

  array list(list_arena);
  list.emplace_back(text(LONG_TEXT, list_arena));
  list.emplace_back(int64_t{2});
  const NixValue* elements = list.data();
  const char* bytes = list[0].as_string().data();
  NixValue value(std::move(list));
  const size_t map_used = map_arena.total_allocated();
  const size_t list_used = list_arena.total_allocated();

  // A null slot has no arena binding of its own to keep, so it takes the list together with the
  // list's arena. The map then holds storage from both, and list_arena must outlive it. A
  // destination that already holds a list keeps its own arena, as the tests across arenas below
  // show.
  slot = std::move(value);
  ASSERT_TRUE(slot.is_array());
  EXPECT_EQ(slot.as_array().data(), elements);
  EXPECT_EQ(slot.as_array()[0].as_string().data(), bytes);
  EXPECT_EQ(slot.as_array().get_allocator().arena(), &list_arena);
  EXPECT_EQ(map_arena.total_allocated(), map_used);
  EXPECT_EQ(list_arena.total_allocated(), list_used);
  EXPECT_TRUE(value.as_array().empty());  // NOLINT(bugprone-use-after-move)
}

TEST(value_test, move_assignment_within_one_arena_transfers_storage) {
  Arena arena(4096);
  struct Case {
    const char* name;
    NixValue destination;
    NixValue source;
    std::function<const void*(const NixValue&)> storage;  // what must not move
  };
  attrset set(arena);
  set[text("a", arena)] = NixValue(true);
  // In the first two cases the destination's storage is already large enough: 103 characters for
  // 100, four elements for two. Copying into it would allocate nothing, so only the compared
  // address tells a transfer from a copy. The third case changes the held alternative.
  Case cases[] = {
      {"string", NixValue(text(LONG_TEXT + "old", arena)), NixValue(text(LONG_TEXT, arena)),
       [](const NixValue& v) { return v.as_string().data(); }},
      {"list", NixValue(ints({9, 9, 9, 9}, arena)), NixValue(ints({1, 2}, arena)),
       [](const NixValue& v) { return v.as_array().data(); }},
      {"attrset-over-string", NixValue(text(LONG_TEXT, arena)), NixValue(std::move(set)),
       [](const NixValue& v) { return &*v.as_attrset().begin(); }},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const void* storage = c.storage(c.source);
    const size_t used = arena.total_allocated();
    c.destination = std::move(c.source);
    EXPECT_EQ(c.storage(c.destination), storage);
    EXPECT_EQ(arena.total_allocated(), used);
  }
}

TEST(value_test, move_assigning_a_list_across_arenas_keeps_the_destination_binding) {
  struct Case {
    const char* name;
    std::vector<int64_t> destination;
    size_t destination_capacity;
    std::vector<int64_t> source;
    bool destination_allocates;  // only when its capacity is below the source's length
  };
  // The destination keeps its arena, so it cannot take over the source's storage and the elements
  // go into its own. New storage is needed only where the source is longer than the capacity:
  // three elements over 2 allocate, over 8 they do not.
  const Case cases[] = {
      {"into-empty", {}, 0, {1, 2, 3}, true},
      {"into-smaller-capacity", {9}, 2, {1, 2, 3}, true},
      {"into-spare-capacity", {9}, 8, {1, 2, 3}, false},
      {"into-longer", {9, 8, 7, 6, 5}, 5, {1, 2}, false},
      {"from-empty", {9, 8}, 2, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arena dest_arena(4096);
    Arena source_arena(4096);
    array dest_list(dest_arena);
    // Reserving first sets the capacity the case names. No case has more elements than that, so
    // filling the list does not grow it again.
    dest_list.reserve(c.destination_capacity);
    for (int64_t v : c.destination) dest_list.emplace_back(v);
    array source_list(source_arena);
    for (int64_t v : c.source) source_list.emplace_back(v);
    NixValue destination(std::move(dest_list));
    NixValue source(std::move(source_list));
    const size_t dest_used = dest_arena.total_allocated();
    const size_t source_used = source_arena.total_allocated();

    destination = std::move(source);
    EXPECT_EQ(destination.as_array().get_allocator().arena(), &dest_arena);
    EXPECT_EQ(ints_of(destination.as_array()), c.source);
    EXPECT_EQ(dest_arena.total_allocated() > dest_used, c.destination_allocates);
    EXPECT_EQ(source_arena.total_allocated(), source_used);
  }
}

TEST(value_test, move_assigning_a_string_across_arenas_keeps_the_destination_binding) {
  struct Case {
    const char* name;
    std::string destination;
    bool destination_allocates;  // only when its buffer is too small
  };
  // LONG_TEXT has 100 characters, so buffers made for 1 and 50 are too small, and one made for 200
  // is not.
  const Case cases[] = {
      {"into-short", "s", true},
      {"into-smaller-buffer", std::string(LONG_TEXT.size() / 2, 'd'), true},
      {"into-large-enough-buffer", std::string(2 * LONG_TEXT.size(), 'd'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Arena dest_arena(4096);
    Arena source_arena(4096);
    NixValue destination(text(c.destination, dest_arena));
    NixValue source(text(LONG_TEXT, source_arena));
    const size_t dest_used = dest_arena.total_allocated();

    destination = std::move(source);
    EXPECT_EQ(destination.as_string().get_allocator().arena(), &dest_arena);
    EXPECT_EQ(destination.as_string(), std::string_view(LONG_TEXT));
    // The bytes were copied. Handing over the buffer would tie the destination to the lifetime of
    // source_arena.
    EXPECT_NE(destination.as_string().data(), source.as_string().data());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(dest_arena.total_allocated() > dest_used, c.destination_allocates);
  }
}

TEST(value_test, growing_list_moves_its_elements) {
  Arena arena(4096);
  array list(arena);
  std::vector<const char*> buffers;
  for (int i = 0; i < 40; ++i) {
    list.emplace_back(text(LONG_TEXT + std::to_string(i), arena));
    // Each reallocation of the list relocates the strings already in it. Moving a long string
    // leaves its bytes where they are, so the address recorded here stays right; a copy would get
    // a new buffer. A short string kept inside the object would change address even when moved,
    // hence LONG_TEXT.
    buffers.push_back(list.back().as_string().data());
  }
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].as_string().data(), buffers[i]) << "element " << i;
  }
}

// {a = 1; b = [ "<long>" { c = 2; } ]; d = { e = "<long>"; }; }, where the
// inner list and its strings live in a second arena.
NixValue nested_value(Arena& arena, Arena& list_arena) {
  // This set ends up in a list of the other arena but stays bound to its own, so the result has
  // parts in both arenas, and both must outlive it.
  attrset inner(arena);
  inner[text("c", arena)] = NixValue(int64_t{2});
  array list(list_arena);
  list.emplace_back(text(LONG_TEXT, list_arena));
  list.emplace_back(std::move(inner));
  attrset d(arena);
  d[text("e", arena)] = NixValue(text(LONG_TEXT, arena));
  attrset top(arena);
  top[text("a", arena)] = NixValue(int64_t{1});
  top[text("b", arena)] = NixValue(std::move(list));
  top[text("d", arena)] = NixValue(std::move(d));
  return NixValue(std::move(top));
}

TEST(value_test, deep_copy_of_an_attrset_is_independent) {
  Arena arena(4096);
  Arena list_arena(4096);
  NixValue source = nested_value(arena, list_arena);
  // Indexing inserts a null for an unknown name, so a lookup can change the set it looks in. For
  // source, the size check near the end would notice.
  const auto member = [&arena](NixValue& set, std::string_view name) -> NixValue& {
    return set.as_attrset()[text(name, arena)];
  };
  const size_t list_used = list_arena.total_allocated();

  NixValue copy = source;
  std::vector<std::string> keys;
  for (const auto& entry : copy.as_attrset()) keys.emplace_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "d"}));
  EXPECT_EQ(copy.as_attrset().size(), 3u);
  // Each part is copied within the arena of the part it copies.
  EXPECT_EQ(member(copy, "b").as_array().get_allocator().arena(), &list_arena);
  EXPECT_EQ(member(copy, "b").as_array()[0].as_string().get_allocator().arena(), &list_arena);
  EXPECT_GT(list_arena.total_allocated(), list_used);

  // One change at each depth: a scalar member, a string in the list, a set in the list, a single
  // byte of a nested string, and a new member. Any part still shared with source would show in the
  // checks that follow.
  member(copy, "a") = NixValue(int64_t{5});
  member(copy, "b").as_array()[0].as_string().assign("changed");
  member(member(copy, "b").as_array()[1], "c") = NixValue(false);
  member(member(copy, "d"), "e").as_string()[0] = 'y';
  member(copy, "new") = NixValue(true);

  EXPECT_EQ(member(source, "a").as_int(), 1);
  EXPECT_EQ(member(source, "b").as_array()[0].as_string(), std::string_view(LONG_TEXT));
  EXPECT_EQ(member(member(source, "b").as_array()[1], "c").as_int(), 2);
  EXPECT_EQ(member(member(source, "d"), "e").as_string(), std::string_view(LONG_TEXT));
  EXPECT_EQ(source.as_attrset().size(), 3u);
  EXPECT_EQ(member(copy, "a").as_int(), 5);
  EXPECT_EQ(member(member(copy, "b").as_array()[1], "c").as_bool(), false);
}

TEST(value_test, destroying_a_large_value_leaves_arena_usage_unchanged) {
  Arena arena(4096);
  auto value = std::make_unique<NixValue>(array(arena));
  for (int i = 0; i < 200; ++i) {
    attrset set(arena);
    set[text("name", arena)] = NixValue(text(LONG_TEXT + std::to_string(i), arena));
    set[text("items", arena)] = NixValue(ints({1, 2, 3}, arena));
    value->as_array().emplace_back(std::move(set));
  }
  const size_t total = arena.total_allocated();
  const size_t offset = arena.offset();
  const size_t blocks = arena.block_count();
  // With a single block, the checks after destruction would say little about blocks being given
  // back. The strings alone take more than 200 * 100 = 20,000 bytes.
  ASSERT_GT(blocks, 1u);

  // Destroying the containers returns nothing to the arena: neither the total nor the offset goes
  // back. Code that builds and drops values over and over in one arena therefore keeps using it up
  // until the arena is reset.
  value.reset();
  EXPECT_EQ(arena.total_allocated(), total);
  EXPECT_EQ(arena.offset(), offset);
  EXPECT_EQ(arena.block_count(), blocks);
}

}  // namespace
