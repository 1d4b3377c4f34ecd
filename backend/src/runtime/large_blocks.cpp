#include "runtime/large_blocks.h"

#include <malloc.h>

namespace kelvane_viewer_lib::runtime {

void return_large_blocks_to_the_system() {
  // Setting it also switches glibc's raising of it off.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnPagesFrom));
}

}  // namespace kelvane_viewer_lib::runtime
