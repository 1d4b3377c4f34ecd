#include "counting/large_block_count.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t kLargeBlock = 128 * 1024;

std::atomic<std::uint64_t> large{0};
thread_local bool counting_here = true;

void* allocate(std::size_t size) {
  if (size >= kLargeBlock && counting_here) large.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

}  // namespace

// A translation unit of their own: the compiler must not see that these are malloc and free
// where callers use new and delete, or it warns of a mismatch.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }

namespace kelvane_viewer_lib::testing {

std::uint64_t large_blocks() { return large.load(std::memory_order_relaxed); }

void count_large_blocks_on_this_thread(bool counting) { counting_here = counting; }

}  // namespace kelvane_viewer_lib::testing
