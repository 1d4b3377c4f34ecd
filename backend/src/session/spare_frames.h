#pragma once

#include <cstdint>
#include <vector>

namespace kelvane_viewer_lib::session {

// Storage of stream messages the page has already fetched, kept for the next ones: a message of a
// megabyte or more would otherwise be allocated, cleared and faulted in anew every time. Shared
// by the whole process (there is one session at a time); safe from any thread, never waits
// beyond a push or a pop.
namespace spare_frames {

// Storage for the next message: a kept buffer (its old contents still there, to be overwritten)
// or an empty one.
std::vector<std::uint8_t> take();
// A used message's storage (get_frame, once it has encoded the message).
void give(std::vector<std::uint8_t> used);
// Lets go of everything kept (when a session closes).
void release();

}  // namespace spare_frames
}  // namespace kelvane_viewer_lib::session
