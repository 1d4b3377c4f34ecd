/*
 * Loads OpenSSL's default verify paths into the context, returning a failure as an error code
 * instead of throwing.
 */
#include "net/system_trust.h"

#include <boost/asio/ssl/context.hpp>

namespace kelvane_viewer_lib::net {

boost::system::error_code trust_system_roots(boost::asio::ssl::context& context) {
  boost::system::error_code error;
  context.set_default_verify_paths(error);
  return error;
}

}  // namespace kelvane_viewer_lib::net
