#include "commands/machines.h"

// Placeholder until the HTTP client lands.
namespace kelvane_viewer_lib::commands::machines {

boost::asio::awaitable<bridge::Outcome> list_machines(std::string, std::string) {
  co_return bridge::Outcome::failure("Request failed: not implemented");
}
boost::asio::awaitable<bridge::Outcome> create_session(std::string, std::string, std::string) {
  co_return bridge::Outcome::failure("Request failed: not implemented");
}

}  // namespace kelvane_viewer_lib::commands::machines
