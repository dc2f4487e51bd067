/// \file
/// A growable byte buffer that text is written into: appends without the
/// terminator and small-string bookkeeping of std::string, and keeps its
/// storage across `clear()`, so that one buffer serves call after call.
#pragma once

#include <cstddef>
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
    std::memcpy(end_, text, count);
    end_ += count;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  /// `count` copies of `c`.
  void append(size_t count, char c) {
    if (count == 0) return;
    reserve_more(count);
    std::memset(end_, c, count);
    end_ += count;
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
