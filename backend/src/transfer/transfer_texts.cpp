/*
 * Turns a transfer's result code into the sentence shown to the user. There are two tables because
 * the same code means different things depending on who reported it: disk_full from the other side
 * is about its disk, while here it is about ours.
 */
#include "transfer/transfer_texts.h"

#include <fmt/format.h>

namespace kelvane_viewer_lib::transfer {

using protocol::FileCode;

// For codes that arrive in an answer, a cancel or a result from the other machine.
std::string text_from_other_side(FileCode code) {
  switch (code) {
    case FileCode::ok: return kDelivered;
    case FileCode::declined: return "The other machine declined the file";
    case FileCode::too_large: return "The file is too large for the other machine";
    case FileCode::not_accepting_files: return "The other machine does not accept files";
    case FileCode::busy: return "The other machine has too many files open";
    case FileCode::cancelled: return "Cancelled on the other machine";
    case FileCode::size_mismatch: return "The file did not arrive whole";
    case FileCode::hash_mismatch: return "The file was damaged on the way";
    case FileCode::disk_full: return "The other machine's disk is full";
    case FileCode::write_error: return "The other machine could not save the file";
    case FileCode::read_error: return "The other machine could not read the file";
    case FileCode::out_of_order: return "Part of the file went missing on the way";
    // The receiver reports this one, so it speaks of what this side sent.
    case FileCode::window_exceeded: return "The file was sent faster than it was allowed";
    case FileCode::timed_out: return "The other machine stopped answering";
  }
  // Reached for a value outside the cases above, so an unknown code still shows its number, as in
  // "Failed (code 99)".
  return fmt::format("Failed (code {})", static_cast<int>(code));
}

// For codes chosen here about a file being received.
std::string text_from_this_side(FileCode code) {
  switch (code) {
    case FileCode::ok: return "Saved";
    case FileCode::declined: return kDeclinedHere;
    case FileCode::too_large: return "The file is larger than the largest file this viewer accepts";
    case FileCode::not_accepting_files: return "Files cannot be saved here";
    case FileCode::busy: return "Too many files at once";
    case FileCode::cancelled: return kCancelledHere;
    case FileCode::size_mismatch: return "The file did not arrive whole";
    case FileCode::hash_mismatch: return "The file was damaged on the way";
    case FileCode::disk_full: return "The disk is full";
    case FileCode::write_error: return "The file could not be saved";
    // Still names the other machine, as it is the one reading a file received here; a local read
    // failure while sending uses kCannotRead instead.
    case FileCode::read_error: return "The other machine could not read the file";
    case FileCode::out_of_order: return "Part of the file went missing on the way";
    case FileCode::window_exceeded: return "The other machine sent more than it was allowed";
    case FileCode::timed_out: return "The other machine stopped sending";
  }
  return fmt::format("Failed (code {})", static_cast<int>(code));
}

}  // namespace kelvane_viewer_lib::transfer
