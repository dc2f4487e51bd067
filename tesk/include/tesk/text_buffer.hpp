/// \file
/// A growable byte buffer that text is written into: appends without the
/// terminator and small-string bookkeeping of std::string, and keeps its
/// storage across `clear()`, so that one buffer serves call after call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

namespace Tesk {

/// Owns its storage; movable, not copyable (a moved-from buffer is empty and
/// has no storage). Appending may move the storage, which invalidates views
/// and pointers into it; `clear()` never does. Throws std::bad_alloc when it
/// cannot grow.
class TextBuffer {
 public:
  TextBuffer() = default;
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  TextBuffer(TextBuffer&& other) noexcept
      : begin_(std::exchange(other.begin_, nullptr)),
        end_(std::exchange(other.end_, nullptr)),
        limit_(std::exchange(other.limit_, nullptr)) {}
  TextBuffer& operator=(TextBuffer&& other) noexcept {
    if (this != &other) {
      std::free(begin_);
      begin_ = std::exchange(other.begin_, nullptr);
      end_ = std::exchange(other.end_, nullptr);
      limit_ = std::exchange(other.limit_, nullptr);
    }
    return *this;
  }
  ~TextBuffer() { std::free(begin_); }

  size_t size() const { return static_cast<size_t>(end_ - begin_); }
  size_t capacity() const { return static_cast<size_t>(limit_ - begin_); }
  bool empty() const { return end_ == begin_; }
  std::string_view view() const { return {begin_, size()}; }

  /// Forgets the text and keeps the storage.
  void clear() { end_ = begin_; }
  /// Forgets the text and gives the storage back.
  void release() {
    std::free(std::exchange(begin_, nullptr));
    end_ = limit_ = nullptr;
  }

  void push_back(char c) {
    reserve_more(1);
    *end_++ = c;
  }
  void append(const char* text, size_t count) {
    if (count == 0) return;
    reserve_more(count);
    copy(end_, text, count);
    end_ += count;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  /// `count` copies of `c`.
  void append(size_t count, char c) {
    if (count == 0) return;
    reserve_more(count);
    fill(end_, c, count);
    end_ += count;
  }

  /// Copies `count` bytes; most pieces of text are a few bytes long, for
  /// which a call into the C library costs more than the copy.
  [[gnu::always_inline]] static void copy(char* to, const char* from, size_t count) {
    if (count > 16) {
      std::memcpy(to, from, count);
    } else if (count >= 8) {  // two 8-byte moves that may overlap
      uint64_t head = 0, tail = 0;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + count - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + count - 8, &tail, 8);
    } else if (count >= 4) {
      uint32_t head = 0, tail = 0;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + count - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + count - 4, &tail, 4);
    } else if (count > 0) {  // 1 to 3 bytes: the first, the middle and the last
      to[0] = from[0];
      to[count / 2] = from[count / 2];
      to[count - 1] = from[count - 1];
    }
  }

  /// Writes `count` copies of `c`, short runs (indentation) without a call.
  static void fill(char* to, char c, size_t count) {
    if (count < 8) {
      for (size_t at = 0; at < count; ++at) to[at] = c;
      return;
    }
    if (count > 32) {
      std::memset(to, c, count);
      return;
    }
    const uint64_t run = 0x0101010101010101ULL * static_cast<unsigned char>(c);
    for (size_t at = 0; at + 8 < count; at += 8) std::memcpy(to + at, &run, 8);
    std::memcpy(to + count - 8, &run, 8);
  }
  /// Room for at least `count` more bytes at the end, to be written in place
  /// and then taken into the text with `advance_to`.
  char* room(size_t count) {
    reserve_more(count);
    return end_;
  }
  /// Takes the bytes written in place up to `new_end` into the text.
  void advance_to(char* new_end) { end_ = new_end; }

  TextBuffer& operator+=(std::string_view text) {
    append(text);
    return *this;
  }
  TextBuffer& operator+=(char c) {
    push_back(c);
    return *this;
  }

 private:
  void reserve_more(size_t count) {
    if (static_cast<size_t>(limit_ - end_) < count) grow(count);
  }

  void grow(size_t count) {
    const size_t used = size();
    size_t wanted = capacity() < 256 ? 256 : capacity() * 2;
    if (wanted - used < count) wanted = used + count;
    void* moved = std::realloc(begin_, wanted);
    if (moved == nullptr) throw std::bad_alloc();
    begin_ = static_cast<char*>(moved);
    end_ = begin_ + used;
    limit_ = begin_ + wanted;
  }

  char* begin_ = nullptr;
  char* end_ = nullptr;
  char* limit_ = nullptr;
};

}  // namespace Tesk
