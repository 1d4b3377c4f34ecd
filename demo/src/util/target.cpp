/*
 * Splits a request target with Boost.URL: the path stays percent-encoded as it came, while
 * params() yields decoded names and values.
 */
#include "util/target.h"

#include <boost/url/parse.hpp>

namespace kelvane_demo::util {

std::optional<Target> parse_target(std::string_view target) {
  auto parsed = boost::urls::parse_origin_form(target);
  if (!parsed) return std::nullopt;
  Target result;
  result.path = std::string(parsed->encoded_path());
  for (auto param : parsed->params()) {
    result.query[std::string(param.key)] = std::string(param.value);
  }
  return result;
}

}  // namespace kelvane_demo::util
