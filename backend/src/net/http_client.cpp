/*
 * Sends a request over a new connection for each hop and follows redirects until a final response
 * is in. send() parses the URL and checks the header values, then loops: exchange() opens the
 * connection, writes the message and reads the headers, and redirected() rewrites the request for
 * the next hop. The final Connection moves into the Response, whose read_body() goes on with the
 * same stream, buffer and parser. Network errors travel as values and end up as a Failure.
 */
#include "net/http_client.h"

#include "net/http_target.h"
#include "net/system_trust.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace kelvane_viewer_lib::net::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Completes with a tuple that starts with the error code, so a network error is a value to test
// and not an exception.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

using PlainStream = tcp::socket;
using TlsStream = ssl::stream<tcp::socket>;

// Header values may hold visible ASCII, spaces, tabs and bytes from 0x80 up; a control character
// such as a line break would let a value forge further headers.
bool is_valid_header_value(std::string_view value) {
  // The bytes must be unsigned: as a signed char, 0x80 and up would be negative and fail the
  // control character test.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

bool is_redirect(unsigned status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_same_origin(const Target& a, const Target& b) {
  return a.tls == b.tls && a.host == b.host && a.port == b.port;
}

}  // namespace

std::string Failure::description() const {
  std::string text;
  switch (kind) {
    case FailureKind::builder: text = "builder error"; break;
    case FailureKind::request: text = "error sending request"; break;
    case FailureKind::body: text = "request or response body error"; break;
    case FailureKind::decode: text = "error decoding response body"; break;
    case FailureKind::redirect: text = "error following redirect"; break;
  }
  if (url) text += " for url (" + *url + ")";
  return text;
}

// After a successful open() exactly one of plain and tls is set. The buffer can already hold body
// bytes that arrived with the headers, so the body must be read through this same buffer and
// parser.
struct Response::Connection {
  std::string url;
  ssl::context tls_context{ssl::context::tls_client};  // outlives the stream that uses it
  std::optional<PlainStream> plain;
  std::optional<TlsStream> tls;
  beast::flat_buffer buffer;
  std::optional<bhttp::response_parser<bhttp::string_body>> parser;

  // Call only after open() has set a stream. The operation must return the same type for both
  // kinds of stream.
  template <class Operation>
  auto with_stream(Operation&& operation) {
    return tls ? operation(*tls) : operation(*plain);
  }
};

namespace {

using Connection = Response::Connection;

// Resolves, connects and, for https, runs the TLS handshake with SNI, chain verification against
// the default trust store (SSL_CERT_FILE/SSL_CERT_DIR honoured) and a host name or address check.
asio::awaitable<bool> open(Connection& connection, const Target& target) {
  auto executor = asio::make_strand(co_await asio::this_coro::executor);
  tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] =
      co_await resolver.async_resolve(target.host, target.port, use_tuple);
  if (resolve_error) co_return false;

  tcp::socket socket(executor);
  auto [connect_error, endpoint] = co_await asio::async_connect(socket, endpoints, use_tuple);
  if (connect_error) co_return false;
  (void)endpoint;

  if (!target.tls) {
    connection.plain.emplace(std::move(socket));
    co_return true;
  }

  if (trust_system_roots(connection.tls_context)) co_return false;
  // The verify mode and minimum version must be set before the stream is made: OpenSSL copies them
  // from the context when it creates the SSL object.
  connection.tls_context.set_verify_mode(ssl::verify_peer);
  SSL_CTX_set_min_proto_version(connection.tls_context.native_handle(), TLS1_2_VERSION);
  auto& stream = connection.tls.emplace(std::move(socket), connection.tls_context);
  SSL* handle = stream.native_handle();
  X509_VERIFY_PARAM* param = SSL_get0_param(handle);
  // Refuses certificate names like "w*.example.com"; a whole-label wildcard such as
  // "*.example.com" still matches.
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (target.host_is_ip) {
    if (X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str()) != 1) co_return false;
  } else {
    if (X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), target.host.size()) != 1) {
      co_return false;
    }
    if (SSL_set_tlsext_host_name(handle, target.host.c_str()) != 1) co_return false;
  }
  auto [handshake_error] = co_await stream.async_handshake(ssl::stream_base::client, use_tuple);
  co_return !handshake_error;
}

bhttp::request<bhttp::string_body> build(const Request& request, const Target& target) {
  bhttp::request<bhttp::string_body> message;
  message.method_string(request.method);
  message.target(target.path_and_query);
  message.version(11);
  message.set(bhttp::field::host, target.host_header);
  message.set(bhttp::field::accept, "*/*");
  // set() replaces a field of the same name, so a caller's Accept overrides the default above, and
  // of two headers with one name the last wins.
  for (const auto& header : request.headers) message.set(header.name, header.value);
  if (request.body) {
    message.body() = *request.body;
    // Runs after the caller's headers so that Content-Length comes from the actual body.
    message.prepare_payload();
  }
  return message;
}

// Sends one request on a new connection and reads the response's status line and headers.
asio::awaitable<std::unique_ptr<Connection>> exchange(const Request& request,
                                                      const Target& target) {
  auto connection = std::make_unique<Connection>();
  connection->url = target.url;
  if (!co_await open(*connection, target)) co_return nullptr;

  auto message = build(request, target);
  auto [write_error, written] = co_await connection->with_stream([&](auto& stream) {
    return bhttp::async_write(stream, message, use_tuple);
  });
  (void)written;
  if (write_error) co_return nullptr;

  // Interim answers (100 Continue, 102, 103) are skipped as every client does; 101 is final.
  do {
    // A parser handles one message only, so each interim answer needs a new one. The buffer is
    // kept, since it may already hold the start of the next answer: a 100 followed by a 200 takes
    // two rounds.
    auto& parser = connection->parser.emplace();
    // The size limit is enforced when the body is read, so that it counts as a body failure.
    parser.body_limit(boost::none);
    parser.header_limit(kMaxHeaderSize);
    auto [read_error, read] = co_await connection->with_stream([&](auto& stream) {
      return bhttp::async_read_header(stream, connection->buffer, parser, use_tuple);
    });
    (void)read;
    if (read_error) co_return nullptr;
  } while (connection->parser->get().result_int() / 100 == 1 &&
           connection->parser->get().result_int() != 101);
  co_return connection;
}

// The request a redirect turns into: 303, and 301/302 after a POST, become a GET without body;
// credentials are not carried to another origin.
Request redirected(Request request, unsigned status, const Target& from, const Target& to) {
  // A POST answered with 302 becomes a GET, while a PUT answered with 302 keeps its method and
  // body, as does any request after 307 or 308. HEAD stays HEAD.
  if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
    if (request.method != "HEAD") request.method = "GET";
    request.body.reset();
    std::erase_if(request.headers, [](const Header& header) {
      return beast::iequals(header.name, "content-type") ||
             beast::iequals(header.name, "content-length");
    });
  }
  // A change from https to http on the same host is another origin too. Removed credentials stay
  // removed, even if a later hop leads back to the first origin.
  if (!is_same_origin(from, to)) {
    std::erase_if(request.headers, [](const Header& header) {
      return beast::iequals(header.name, "authorization") ||
             beast::iequals(header.name, "cookie") ||
             beast::iequals(header.name, "proxy-authorization");
    });
  }
  request.url = to.url;
  return request;
}

}  // namespace

Response::Response(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

unsigned Response::status() const { return connection_->parser->get().result_int(); }
const std::string& Response::url() const { return connection_->url; }

asio::awaitable<std::variant<std::string, Failure>> Response::read_body() {
  auto& connection = *connection_;
  auto& parser = *connection.parser;
  // The parser is already done when the headers alone complete the message, as with
  // "Content-Length: 0"; the body is then empty and nothing more is read.
  if (!parser.is_done()) {
    auto declared = parser.content_length();
    if (declared && *declared > kMaxBodySize) co_return Failure{FailureKind::body, std::nullopt};
    // Covers bodies without a declared length, chunked or ended by closing, which the check above
    // cannot judge in advance.
    parser.body_limit(kMaxBodySize);
    auto [error, read] = co_await connection.with_stream([&](auto& stream) {
      return bhttp::async_read(stream, connection.buffer, parser, use_tuple);
    });
    (void)read;
    // A TLS peer that ends an until-close body without close_notify still ended the body.
    if (error == ssl::error::stream_truncated && parser.need_eof()) {
      // put_eof() completes the message and normally clears the error. A body cut short of its
      // declared length does not get here, because need_eof() is false for it, and remains a
      // failure.
      boost::system::error_code eof_error;
      parser.put_eof(eof_error);
      error = eof_error;
    }
    if (error) co_return Failure{FailureKind::body, std::nullopt};
  }
  co_return std::move(parser.get().body());
}

// Header values are checked once, before anything is sent, and later hops only remove headers.
asio::awaitable<std::variant<Response, Failure>> send(Request request) {
  auto parsed = parse_target(request.url);
  if (auto* failure = std::get_if<Failure>(&parsed)) co_return std::move(*failure);
  Target target = std::get<Target>(std::move(parsed));
  for (const auto& header : request.headers) {
    if (!is_valid_header_value(header.value)) co_return Failure{FailureKind::builder, target.url};
  }
  request.url = target.url;

  for (int redirects = 0;; ++redirects) {
    auto connection = co_await exchange(request, target);
    if (!connection) co_return Failure{FailureKind::request, target.url};

    const auto& head = connection->parser->get();
    const unsigned status = head.result_int();
    auto location = head.find(bhttp::field::location);
    // A redirect status without a usable Location is not an error: the caller gets that response
    // as it is.
    if (!is_redirect(status) || location == head.end()) co_return Response(std::move(connection));
    auto next = resolve_location(target, location->value());
    if (!next) co_return Response(std::move(connection));
    // The count is of redirects already followed, so with a limit of 10 up to eleven requests go
    // out, and a further redirect in the eleventh answer fails.
    if (redirects == kMaxRedirects) co_return Failure{FailureKind::redirect, target.url};

    // redirected() compares the old target with the new one, so target may be replaced only
    // afterwards.
    request = redirected(std::move(request), status, target, *next);
    target = std::move(*next);
  }
}

}  // namespace kelvane_viewer_lib::net::http
