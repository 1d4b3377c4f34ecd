#include "commands/auth.h"

// Placeholder until the HTTP client lands.
namespace kelvane_viewer_lib::commands::auth {

boost::asio::awaitable<bridge::Outcome> login(std::string, std::string, std::string) {
  co_return bridge::Outcome::failure("Connection failed: not implemented");
}
boost::asio::awaitable<bridge::Outcome> register_account(std::string, std::string, std::string,
                                                         std::string) {
  co_return bridge::Outcome::failure("Connection failed: not implemented");
}

}  // namespace kelvane_viewer_lib::commands::auth
