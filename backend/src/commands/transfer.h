#pragma once

#include "commands/outcome.h"
#include "session/session_state.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <string>

namespace kelvane_viewer_lib::commands::file_transfer {

// send_files: the new transfers' ids, in the order of `paths` (full paths of files). Refused
// whole, nothing offered: "Not connected" (no stream, or its version not settled yet), "This
// machine cannot receive files" (version 1, or an agent that does not take part), "Each path
// must be a text", "Cannot send {path}: {reason}".
boost::asio::awaitable<Outcome> send_files(session::SessionState state, nlohmann::json paths);

// get_transfers: [{id, direction: "sending" | "receiving", name, size, done, state: "offered" |
// "waiting_for_answer" | "moving" | "done" | "failed" | "cancelled", message, bytes_per_second,
// seconds_left, saved_as}]: the current connection's, or the last one's after it ended.
boost::asio::awaitable<Outcome> get_transfers(session::SessionState state);

// answer_file_offer: saves the agent's file `id` into `folder` (empty: the recordings folder's
// default) or declines it. null; "No such transfer", "This file is not waiting for an answer".
boost::asio::awaitable<Outcome> answer_file_offer(session::SessionState state, double id, bool save,
                                                  std::string folder);

// cancel_transfer: stops a transfer either way. null; "No such transfer", "This transfer has
// ended".
boost::asio::awaitable<Outcome> cancel_transfer(session::SessionState state, double id);

// set_file_size_limit: the largest file the viewer accepts from now on (bytes, 1 to 2^63 - 1;
// 4 GiB at start); larger offers are declined without asking. null.
boost::asio::awaitable<Outcome> set_file_size_limit(double bytes);

}  // namespace kelvane_viewer_lib::commands::file_transfer
