#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <utility>

namespace kelvane_viewer_lib::commands {

// What one command call answers: a JSON result (records keep their listed key order) or one
// error text that reaches the page unchanged.
struct Outcome {
  bool ok = true;
  nlohmann::ordered_json value;  // null for commands without a result
  std::string error;

  static Outcome success(nlohmann::ordered_json result = nullptr) {
    return Outcome{true, std::move(result), {}};
  }
  static Outcome failure(std::string text) { return Outcome{false, nullptr, std::move(text)}; }
};

}  // namespace kelvane_viewer_lib::commands
