/*
 * Checks an index of byte ranges that is carried along with edits to the text instead of being
 * rebuilt. For each edit, follow shifts the ranges of the set and its items, reports the range of
 * a new item, or gives the index up. Names refer to items by their place in the vector, so a
 * removed item stays there, marked gone, and a lookup puts the places it finds into text order.
 */
#include "tesk/nix/edit/set_index.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Tesk::Nix::Edit::SetIndex;
using Followed = SetIndex::Followed;

// A set at bytes [10, 50) with items at [12, 20), [22, 30) and [32, 48).
SetIndex three_items() {
  SetIndex index;
  index.start = 10;
  index.end = 50;
  index.items = {{12, 20}, {22, 30}, {32, 48}};
  // Items 0 and 2 share a name, so a lookup has to return both.
  index.name(0, "a");
  index.name(1, "b");
  index.name(2, "a");
  return index;
}

struct Item {
  uint32_t start, end;
  bool gone;
};

// Bytes [from, to) give way to replacement. The fields from start on are what the index must hold
// afterwards; added is compared only for Followed::grown.
struct FollowCase {
  const char* name;
  uint32_t from, to;
  std::string_view replacement;
  Followed followed;
  uint32_t start, end;
  std::vector<Item> items;
  std::pair<uint32_t, uint32_t> added;
};

TEST(set_index_test, follows_edits_that_leave_its_items_whole) {
  // Ranges past an edit move by the replacement's length less to - from: 7 - 4 = +3 in the first
  // case. The new item's text is 9 bytes put in at 20; its three leading blanks do not count,
  // giving [23, 29). A removed item keeps its old range [22, 30) while the next one moves by -10.
  // The dropped cases put text over an item's first or last byte or the set's start, even where
  // the length stays the same.
  const FollowCase cases[] = {
      {"before-the-set-moves-it",
       0,
       4,
       "xxxxxxx",
       Followed::kept,
       13,
       53,
       {{15, 23, false}, {25, 33, false}, {35, 51, false}},
       {}},
      {"ending-at-its-start-moves-it",
       5,
       10,
       "",
       Followed::kept,
       5,
       45,
       {{7, 15, false}, {17, 25, false}, {27, 43, false}},
       {}},
      {"after-the-set-leaves-it",
       50,
       60,
       "",
       Followed::kept,
       10,
       50,
       {{12, 20, false}, {22, 30, false}, {32, 48, false}},
       {}},
      {"inside-an-item-moves-the-rest",
       24,
       26,
       "xxxxx",
       Followed::kept,
       10,
       53,
       {{12, 20, false}, {22, 33, false}, {35, 51, false}},
       {}},
      {"inside-the-last-item",
       40,
       45,
       "x",
       Followed::kept,
       10,
       46,
       {{12, 20, false}, {22, 30, false}, {32, 44, false}},
       {}},
      {"blanks-between-items",
       20,
       22,
       "",
       Followed::kept,
       10,
       48,
       {{12, 20, false}, {20, 28, false}, {30, 46, false}},
       {}},
      // What adding a binding and deleting one do: the index follows, not rebuilt whole.
      {"a-new-item-between-items",
       20,
       20,
       "\n  c = 1;",
       Followed::grown,
       10,
       59,
       {{12, 20, false}, {31, 39, false}, {41, 57, false}},
       {23, 29}},
      {"an-item-removed-with-its-blanks",
       20,
       30,
       "",
       Followed::kept,
       10,
       40,
       {{12, 20, false}, {22, 30, true}, {22, 38, false}},
       {}},
      {"at-an-items-start-drops-it", 22, 23, "x", Followed::dropped, 0, 0, {}, {}},
      {"at-an-items-end-drops-it", 28, 30, "x", Followed::dropped, 0, 0, {}, {}},
      {"an-item-replaced-by-text-drops-it", 20, 30, "x", Followed::dropped, 0, 0, {}, {}},
      {"across-two-items-drops-it", 25, 35, "x", Followed::dropped, 0, 0, {}, {}},
      {"over-its-start-drops-it", 5, 11, "xxxxxx", Followed::dropped, 0, 0, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetIndex index = three_items();
    std::pair<uint32_t, uint32_t> added;
    ASSERT_EQ(index.follow(c.from, c.to, c.replacement, added), c.followed);
    // Nothing is expected of the contents of a dropped index.
    if (c.followed == Followed::dropped) continue;
    if (c.followed == Followed::grown) {
      EXPECT_EQ(added, c.added);
    }
    EXPECT_EQ(index.start, c.start);
    EXPECT_EQ(index.end, c.end);
    ASSERT_EQ(index.items.size(), c.items.size());
    for (size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_EQ(index.items[i].start, c.items[i].start);
      EXPECT_EQ(index.items[i].end, c.items[i].end);
      EXPECT_EQ(index.items[i].gone, c.items[i].gone);
    }
  }
}

TEST(set_index_test, names_give_their_items_in_the_order_of_the_text_without_gone_ones) {
  SetIndex index = three_items();
  // It has index 3 but starts at 21. Ordered by start, the items named "a" lie at 12, 21 and 32,
  // which are 0, 3 and 2.
  index.items.push_back({21, 21});  // added after the others, placed before the second
  index.name(3, "a");
  EXPECT_EQ(index.named("a"), (std::vector<uint32_t>{0, 3, 2}));
  index.items[0].gone = true;
  EXPECT_EQ(index.named("a"), (std::vector<uint32_t>{3, 2}));
  EXPECT_TRUE(index.defines("b"));
  EXPECT_FALSE(index.defines("c"));
}

}  // namespace
