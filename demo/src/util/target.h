#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane_demo::util {

// A request target split into its path and its decoded query parameters (the last value wins
// for a repeated name).
struct Target {
  std::string path;
  std::map<std::string, std::string, std::less<>> query;

  std::string param(std::string_view name) const {
    auto found = query.find(name);
    return found == query.end() ? std::string() : found->second;
  }
};

// Nothing when the target is not a valid origin-form ("/path?query").
std::optional<Target> parse_target(std::string_view target);

}  // namespace kelvane_demo::util
