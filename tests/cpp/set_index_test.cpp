#include "tesk/nix/edit/set_index.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Tesk::Nix::Edit::SetIndex;

// A set at bytes [10, 50) with items at [12, 20), [22, 30) and [32, 48).
SetIndex three_items() {
  SetIndex index;
  index.start = 10;
  index.end = 50;
  index.items = {{12, 20}, {22, 30}, {32, 48}};
  return index;
}

struct FollowCase {
  const char* name;
  uint32_t from, to, length;
  bool kept;
  uint32_t start, end;
  std::vector<SetIndex::Item> items;
};

TEST(set_index_test, follows_edits_that_leave_its_items_whole) {
  const FollowCase cases[] = {
      {"before-the-set-moves-it", 0, 4, 7, true, 13, 53, {{15, 23}, {25, 33}, {35, 51}}},
      {"ending-at-its-start-moves-it", 5, 10, 0, true, 5, 45, {{7, 15}, {17, 25}, {27, 43}}},
      {"after-the-set-leaves-it", 50, 60, 0, true, 10, 50, {{12, 20}, {22, 30}, {32, 48}}},
      {"inside-an-item-moves-the-rest", 24, 26, 5, true, 10, 53, {{12, 20}, {22, 33}, {35, 51}}},
      {"inside-the-last-item", 40, 45, 1, true, 10, 46, {{12, 20}, {22, 30}, {32, 44}}},
      {"at-an-items-start-drops-it", 22, 23, 1, false, 0, 0, {}},
      {"at-an-items-end-drops-it", 28, 30, 1, false, 0, 0, {}},
      {"between-items-drops-it", 20, 22, 0, false, 0, 0, {}},
      {"across-two-items-drops-it", 25, 35, 1, false, 0, 0, {}},
      {"over-its-start-drops-it", 5, 11, 6, false, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetIndex index = three_items();
    ASSERT_EQ(index.follow(c.from, c.to, c.length), c.kept);
    if (!c.kept) continue;
    EXPECT_EQ(index.start, c.start);
    EXPECT_EQ(index.end, c.end);
    ASSERT_EQ(index.items.size(), c.items.size());
    for (size_t i = 0; i < c.items.size(); ++i) {
      EXPECT_EQ(index.items[i].start, c.items[i].start);
      EXPECT_EQ(index.items[i].end, c.items[i].end);
    }
  }
}

}  // namespace
