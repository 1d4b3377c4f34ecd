#pragma once

#include <string>

namespace kelvane_demo::net {

// One HTTP request as the route handlers see it: no transport details.
struct HttpRequest {
  std::string method;         // "GET", "POST", ...
  std::string target;         // path and query as sent
  std::string authorization;  // the Authorization header, empty when absent
  std::string body;
};

// A JSON answer: every response of the demo server's API is a JSON document.
struct HttpResponse {
  unsigned status = 200;
  std::string body;  // JSON text; empty means no body
};

}  // namespace kelvane_demo::net
