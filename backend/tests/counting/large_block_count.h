#pragma once

// Counts the large blocks a program makes through operator new, for the tests that check that a
// steady picture stream makes no new picture storage. Linking large_block_count.cpp replaces
// operator new and delete for the whole executable, so only those tests link it.

#include <cstdint>

namespace kelvane_viewer_lib::testing {

// Blocks of 128 KiB and more made through operator new since the program started, on the
// threads that count them.
std::uint64_t large_blocks();

// Whether the calling thread's blocks count; every thread's do unless it says otherwise.
void count_large_blocks_on_this_thread(bool counting);

}  // namespace kelvane_viewer_lib::testing
