#pragma once

#include "net/http_exchange.h"
#include "server/accounts.h"
#include "server/machines.h"
#include "server/sessions.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace kelvane_demo::server {

// The account, machine and session API under /api/. Password hashing runs on `hash_executor`
// so that a sign-in never stalls the relay; everything else runs on the network thread.
class ApiRoutes {
 public:
  ApiRoutes(Accounts& accounts, Machines& machines, Sessions& sessions,
            boost::asio::any_io_executor hash_executor, unsigned password_iterations);

  // Nothing when the request's path is not one of the API's.
  boost::asio::awaitable<std::optional<net::HttpResponse>> handle(const net::HttpRequest& request);

  // The user a "Bearer <token>" authorization value belongs to, or nothing.
  const User* authorized_user(std::string_view authorization) const;

 private:
  boost::asio::awaitable<net::HttpResponse> register_user(const net::HttpRequest& request);
  boost::asio::awaitable<net::HttpResponse> login(const net::HttpRequest& request);
  net::HttpResponse list_machines(const net::HttpRequest& request) const;
  net::HttpResponse create_session(const net::HttpRequest& request);

  Accounts& accounts_;
  Machines& machines_;
  Sessions& sessions_;
  boost::asio::any_io_executor hash_executor_;
  unsigned password_iterations_;
  PasswordHash decoy_;  // checked for unknown names so that they take as long as wrong passwords
};

net::HttpResponse json_error(unsigned status, std::string_view message);

}  // namespace kelvane_demo::server
