#pragma once

#include "bridge/catalogue.h"
#include "bridge/outcome.h"
#include "session/session_state.h"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

namespace kelvane_viewer_lib::bridge {

// The body of one call: reads the command's arguments in the catalogue's order and answers the
// first one that cannot be read with its error text, without running the command; otherwise
// runs the command and answers with its outcome. An exception escaping the command becomes the
// error "Internal error in command {}: {}" (and is logged), never a crash; the values of the
// call's `token` and `password` in that text are replaced by "<redacted>".
boost::asio::awaitable<Outcome> run_command(const CommandSpec& command, session::SessionState state,
                                            nlohmann::json args);

}  // namespace kelvane_viewer_lib::bridge
