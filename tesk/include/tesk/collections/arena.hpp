/// \file
/// A block bump allocator, the allocator adaptor that binds standard
/// containers to it, and the arena string. Pieces are never freed one by one:
/// memory comes back all at once when the arena is reset or destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define COLLECTIONS_VOP_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define COLLECTIONS_VOP_ASAN 1
#endif
#endif
#ifdef COLLECTIONS_VOP_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace CollectionsVop {

namespace detail {

/// Under AddressSanitizer, memory the arena owns but has not handed out is
/// poisoned, so that a use after `reset` or past the end of a piece is
/// reported; without it these do nothing.
inline void poison(const void* memory, size_t size) {
#ifdef COLLECTIONS_VOP_ASAN
  ASAN_POISON_MEMORY_REGION(memory, size);
#else
  (void)memory, (void)size;
#endif
}
inline void unpoison(const void* memory, size_t size) {
#ifdef COLLECTIONS_VOP_ASAN
  ASAN_UNPOISON_MEMORY_REGION(memory, size);
#else
  (void)memory, (void)size;
#endif
}

}  // namespace detail

/// Hands out pieces of large zero-filled blocks. Not synchronised: one thread
/// at a time. Containers bound to an arena hold a pointer to it, so an arena
/// with live containers must neither move nor die before them.
class Arena {
 public:
  struct Block {
    std::unique_ptr<std::byte[]> data;
    size_t size;
  };

  /// Creates the first block of `block_size` bytes at once.
  explicit Arena(size_t block_size) : block_size_(block_size) { add_block(block_size); }

  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  Arena(Arena&&) noexcept = default;
  Arena& operator=(Arena&&) noexcept = default;
  ~Arena() = default;

  /// A piece of `size` bytes whose offset in its block is a multiple of
  /// `alignment` (a power of two). Valid until the next `reset` or the
  /// arena's destruction. Throws std::bad_alloc when memory is exhausted.
  void* alloc(size_t size, size_t alignment) {
    offset_ = align_up(offset_, alignment);
    if (offset_ > current_capacity() || size > current_capacity() - offset_) add_block(size);
    void* piece = current_block() + offset_;
    detail::unpoison(piece, size);
    offset_ += size;
    total_allocated_ += size;
    return piece;
  }

  /// Ends the life of everything allocated so far. Several blocks are merged
  /// into one as large as all of them, so a job of similar size repeated after
  /// a reset allocates no further block. Never throws: when memory for the
  /// merged block is lacking, the first block is kept instead.
  void reset() noexcept {
    if (blocks_.size() > 1) {
      size_t total = 0;
      for (const Block& block : blocks_) total += block.size;
      blocks_.erase(blocks_.begin() + 1, blocks_.end());
      // The first block stays until the merged one exists, so the arena
      // always owns a block.
      if (auto merged = std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[total]())) {
        blocks_.front() = Block{std::move(merged), total};
      }
    }
    detail::poison(current_block(), current_capacity());
    offset_ = 0;
    total_allocated_ = 0;
  }

  /// Ends the life of everything allocated so far and gives back all memory
  /// but the first block (a fresh one of the configured size when the first
  /// has grown, memory permitting). Never throws.
  void release() noexcept {
    blocks_.erase(blocks_.begin() + 1, blocks_.end());
    if (blocks_.front().size > block_size_) {
      if (auto fresh = std::unique_ptr<std::byte[]>(new (std::nothrow) std::byte[block_size_]())) {
        blocks_.front() = Block{std::move(fresh), block_size_};
      }
    }
    detail::poison(current_block(), current_capacity());
    offset_ = 0;
    total_allocated_ = 0;
  }

  /// Bytes requested since construction or the last reset, without padding.
  size_t total_allocated() const { return total_allocated_; }
  size_t block_count() const { return blocks_.size(); }
  size_t block_size() const { return block_size_; }
  /// Offset of the first free byte in the current block.
  size_t offset() const { return offset_; }
  /// Sum of the sizes of all blocks the arena owns.
  size_t capacity() const {
    size_t total = 0;
    for (const Block& block : blocks_) total += block.size;
    return total;
  }
  /// The current (last) block.
  const Block& current() const { return blocks_.back(); }

 private:
  void add_block(size_t min_size) {
    const size_t size = min_size > block_size_ ? min_size : block_size_;
    blocks_.push_back(Block{std::make_unique<std::byte[]>(size), size});
    detail::poison(current_block(), size);
    offset_ = 0;
  }
  std::byte* current_block() const { return blocks_.back().data.get(); }
  size_t current_capacity() const { return blocks_.back().size; }
  static size_t align_up(size_t offset, size_t alignment) {
    return (offset + alignment - 1) & ~(alignment - 1);
  }

  std::vector<Block> blocks_;
  size_t block_size_;
  size_t offset_ = 0;
  size_t total_allocated_ = 0;
};

/// Binds a standard container to an arena. `deallocate` does nothing. No
/// propagation traits: a container keeps its own arena on assignment and swap,
/// and a copy is allocated from the arena of its source.
template <typename T>
class ArenaAllocator {
 public:
  using value_type = T;

  ArenaAllocator(Arena& arena) noexcept : arena_(&arena) {}  // NOLINT: converts on purpose
  /// Bound to no arena: allocating throws std::bad_alloc. Exists because
  /// clang, checking whether a pair or variant holding an arena string is
  /// default-constructible, instantiates `Allocator()` in the string's
  /// default arguments; no container of ours is made with it.
  ArenaAllocator() noexcept : arena_(nullptr) {}
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena_(other.arena()) {}

  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    if (!arena_) throw std::bad_alloc();
    return static_cast<T*>(arena_->alloc(n * sizeof(T), alignof(T)));
  }
  void deallocate(T*, size_t) noexcept {}

  Arena* arena() const noexcept { return arena_; }

  template <typename U>
  bool operator==(const ArenaAllocator<U>& other) const noexcept {
    return arena_ == other.arena();
  }

 private:
  Arena* arena_;
};

}  // namespace CollectionsVop

template <typename T>
using ArenaAlloc = CollectionsVop::ArenaAllocator<T>;

/// A byte string whose buffer, when longer than the in-object capacity, lives
/// in an arena.
using ArenaString = std::basic_string<char, std::char_traits<char>, ArenaAlloc<char>>;

/// Hashes an arena string by its bytes, as std::hash does a std::string. The
/// standard library is not bound to hash strings with other allocators
/// (libstdc++ before GCC 13 does not), so hash maps name this instead.
struct ArenaStringHash {
  size_t operator()(const ArenaString& text) const noexcept { return std::hash<std::string_view>{}(text); }
};
