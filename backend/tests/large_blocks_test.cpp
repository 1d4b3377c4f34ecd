#include "runtime/large_blocks.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KV_OWN_ALLOCATOR 1  // the sanitizers' allocators replace glibc's, and its settings
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KV_OWN_ALLOCATOR 1
#endif
#endif

namespace kelvane_viewer_lib::runtime {
namespace {

// Allocates and touches `count` blocks of `size`, and answers how many had pages of their own.
std::size_t blocks_with_own_pages(std::size_t count, std::size_t size) {
  const std::size_t before = mallinfo2().hblks;
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < count; ++i) {
    void* block = std::malloc(size);
    std::memset(block, 1, size);
    blocks.push_back(block);
  }
  const std::size_t during = mallinfo2().hblks - before;
  for (void* block : blocks) std::free(block);
  return during;
}

// Without the setting, freeing one 1 MiB block would raise glibc's threshold to 1 MiB and the
// next such blocks would come from the heap, keeping their pages after they are freed.
TEST(LargeBlocks, KeepTheirOwnPagesAfterALargeBlockWasFreed) {
#ifdef KV_OWN_ALLOCATOR
  GTEST_SKIP() << "glibc's allocator is replaced in this build";
#endif
  return_large_blocks_to_the_system();
  constexpr std::size_t kMegabyte = 1024 * 1024;
  std::free(std::malloc(4 * kMegabyte));
  EXPECT_EQ(blocks_with_own_pages(16, kMegabyte), 16u);
  EXPECT_EQ(blocks_with_own_pages(16, kOwnPagesFrom), 16u);
  // Smaller blocks (most of the frame path's messages) stay in the heap as before.
  EXPECT_EQ(blocks_with_own_pages(16, kOwnPagesFrom / 4), 0u);
}

}  // namespace
}  // namespace kelvane_viewer_lib::runtime
