#pragma once

#include "commands/outcome.h"

#include <boost/asio/awaitable.hpp>

#include <string>

namespace kelvane_viewer_lib::commands::picture {

// report_decoder_failed: true. The page's decoder failed: the page path's rules forget the
// reference chain, drop deltas until the next key frame and ask for one.
boost::asio::awaitable<Outcome> report_decoder_failed(std::string message);

// report_decoder_backlog: {"behind": bool} for the page's decoder holding `waiting` chunks, the
// oldest waiting `oldest_wait_ms`. Behind: deltas are dropped until the next key frame, one was
// asked for, and the page drops what its decoder holds. Both numbers at least 0.
boost::asio::awaitable<Outcome> report_decoder_backlog(double waiting, double oldest_wait_ms);

// get_picture_state: the rules' state of the path that draws the picture (the window's decoder,
// else the page's), counters since the process started.
boost::asio::awaitable<Outcome> get_picture_state();

}  // namespace kelvane_viewer_lib::commands::picture
