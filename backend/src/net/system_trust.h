#pragma once

#include <boost/system/error_code.hpp>

namespace boost::asio::ssl {
class context;
}

namespace kelvane_viewer_lib::net {

// Makes `context` trust the servers the operating system trusts. The one platform-specific piece
// of the network layer: here OpenSSL's default paths (so SSL_CERT_FILE and SSL_CERT_DIR apply);
// a macOS build compiles a sibling file that asks the system's trust settings instead (see
// docs/macos-shell.md).
boost::system::error_code trust_system_roots(boost::asio::ssl::context& context);

}  // namespace kelvane_viewer_lib::net
