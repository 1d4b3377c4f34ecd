#pragma once

#include <cstddef>

namespace kelvane_viewer_lib::runtime {

// Blocks of at least this size get pages of their own, given back to the system when freed.
inline constexpr std::size_t kOwnPagesFrom = 256 * 1024;

// glibc raises its threshold for giving a block its own pages to the size of the largest such
// block freed so far (up to 32 MiB). After one large clipboard text (a megabyte of text becomes
// several megabytes of JSON, hex and base64 on its way) every later block of that size came from
// the heap, whose freed pages stay with the process: in a soak each 1 MiB clipboard exchange left
// the viewer 8-9 MiB larger for good. A fixed threshold keeps large blocks returning their pages.
// Called once at start, before any thread.
void return_large_blocks_to_the_system();

}  // namespace kelvane_viewer_lib::runtime
