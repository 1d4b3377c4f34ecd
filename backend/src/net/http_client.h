#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// A small asynchronous HTTP/1.1 client for the server's JSON API: one new connection per call,
// http and https (certificates checked against the system's trust store, host name verified),
// redirects followed by us. No time limits: a server that never answers leaves the call
// suspended, never a thread.
namespace kelvane_viewer_lib::net::http {

// The largest response body we accept. The server's answers are small records and lists; a
// hostile or broken server must not be able to make us buffer without bound.
inline constexpr std::size_t kMaxBodySize = 16 * 1024 * 1024;
// Status line and headers together; long cookies or tokens from proxies fit, a flood does not.
inline constexpr std::uint32_t kMaxHeaderSize = 64 * 1024;
inline constexpr int kMaxRedirects = 10;

enum class FailureKind {
  builder,   // not a valid absolute http/https URL, or an invalid header value; nothing was sent
  request,   // connecting, TLS or the transfer failed
  body,      // the body could not be read (broken transfer, over the size limit)
  decode,    // the body is not JSON of the expected shape
  redirect,  // more than kMaxRedirects redirects
};

struct Failure {
  FailureKind kind;
  // The request's URL, when one was formed; appended to the description.
  std::optional<std::string> url;

  // "error sending request for url (http://host/api/machines)" and the like.
  std::string description() const;
};

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;
};

// A response whose status line and headers have arrived; the body is read on demand.
class Response {
 public:
  struct Connection;  // the open connection and its parser; private to the implementation
  explicit Response(std::unique_ptr<Connection> connection);
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  unsigned status() const;
  bool is_success() const { return status() >= 200 && status() <= 299; }
  // The URL of the request that produced this response (after redirects).
  const std::string& url() const;

  // Reads the whole body. A broken transfer or a body over kMaxBodySize is a `body` failure.
  // Call at most once.
  boost::asio::awaitable<std::variant<std::string, Failure>> read_body();

 private:
  std::unique_ptr<Connection> connection_;
};

// Sends the request, following redirects, and returns once the final response's headers are in.
boost::asio::awaitable<std::variant<Response, Failure>> send(Request request);

}  // namespace kelvane_viewer_lib::net::http
