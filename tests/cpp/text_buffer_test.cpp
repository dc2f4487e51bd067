/// \file
/// The output buffer's own bookkeeping, which the written texts cannot show:
/// text kept whole across growth, storage kept across `clear` and given back
/// by `release`, bytes written in place.
#include "tesk/text_buffer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>

namespace {

using Tesk::TextBuffer;

TEST(text_buffer_test, text_survives_every_growth) {
  TextBuffer buffer;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string piece = std::to_string(i) + ",";
    buffer.append(piece);
    buffer.push_back(' ');
    buffer.append(static_cast<size_t>(i % 3), '-');
    expected += piece + " " + std::string(static_cast<size_t>(i % 3), '-');
  }
  EXPECT_EQ(buffer.view(), expected);
  EXPECT_GE(buffer.capacity(), buffer.size());
}

TEST(text_buffer_test, pieces_of_every_short_length_are_copied_and_filled_whole) {
  // Short pieces are moved in overlapping words rather than by the C
  // library: each length has its own combination of moves.
  const std::string source = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGH";
  for (size_t length = 0; length <= 40; ++length) {
    SCOPED_TRACE(length);
    TextBuffer buffer;
    buffer.push_back('<');
    buffer.append(source.data(), length);
    buffer.append(length, ' ');
    buffer.push_back('>');
    EXPECT_EQ(buffer.view(), "<" + source.substr(0, length) + std::string(length, ' ') + ">");
  }
}

TEST(text_buffer_test, clear_keeps_the_storage_and_release_gives_it_back) {
  TextBuffer buffer;
  buffer.append(std::string(10000, 'x'));
  const size_t grown = buffer.capacity();
  buffer.clear();
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.capacity(), grown);
  buffer.append("ab", 2);
  EXPECT_EQ(buffer.view(), "ab");
  buffer.release();
  EXPECT_EQ(buffer.capacity(), 0u);
  EXPECT_TRUE(buffer.view().empty());
  buffer.append("c", 1);  // usable again after a release
  EXPECT_EQ(buffer.view(), "c");
}

TEST(text_buffer_test, bytes_written_in_place_count_up_to_where_they_end) {
  TextBuffer buffer;
  buffer.append("a=", 2);
  char* room = buffer.room(8);
  std::memcpy(room, "123", 3);
  buffer.advance_to(room + 3);
  EXPECT_EQ(buffer.view(), "a=123");
}

TEST(text_buffer_test, empty_pieces_need_no_storage) {
  TextBuffer buffer;
  buffer.append(nullptr, 0);
  buffer.append(0, ' ');
  EXPECT_TRUE(buffer.empty());
  EXPECT_EQ(buffer.capacity(), 0u);
}

TEST(text_buffer_test, a_move_takes_the_text) {
  TextBuffer from;
  from.append("moved", 5);
  TextBuffer to = std::move(from);
  EXPECT_EQ(to.view(), "moved");
  EXPECT_EQ(from.capacity(), 0u);  // NOLINT(bugprone-use-after-move): the moved-from state is the contract
}

}  // namespace
