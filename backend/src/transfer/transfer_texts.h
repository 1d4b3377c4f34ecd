#pragma once

#include "protocol/file_transfer.h"

#include <string>

namespace kelvane_viewer_lib::transfer {

// The words the page shows for a transfer: what it is doing, and why it ended as it did.

inline constexpr const char* kPreparing = "Preparing";
inline constexpr const char* kWaitingForAnswer = "Waiting for the other machine to accept";
inline constexpr const char* kWaitingForYou = "Waiting for your answer";
inline constexpr const char* kWaitingForTurn = "Waiting for the file before it";
inline constexpr const char* kSending = "Sending";
inline constexpr const char* kReceiving = "Receiving";
inline constexpr const char* kDelivered = "Delivered";
inline constexpr const char* kSavedAs = "Saved as {}";
inline constexpr const char* kCancelledHere = "Cancelled";
inline constexpr const char* kDeclinedHere = "Declined";
inline constexpr const char* kConnectionLost = "The connection was lost";
inline constexpr const char* kCannotReceiveFiles = "This machine cannot receive files";
inline constexpr const char* kCannotRead = "The file could not be read: {}";
inline constexpr const char* kChangedWhileSent = "The file changed while it was being sent";
inline constexpr const char* kFolderRefused = "Files cannot be saved in {}: {}";

// Why a transfer ended, as the other side told us (its answer, cancel or result).
std::string text_from_other_side(protocol::FileCode code);
// Why a received file was refused or stopped here.
std::string text_from_this_side(protocol::FileCode code);

}  // namespace kelvane_viewer_lib::transfer
