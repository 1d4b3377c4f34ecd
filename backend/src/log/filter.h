#pragma once

#include <spdlog/common.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane_viewer_lib::log {

// Which levels each target logs, from KELVANE_LOG directives: a comma-separated list, each either
// a level (trace, debug, info, warn, error, off) or `target=level`. A target directive covers its
// module and everything below it (`a::b` covers `a::b` and `a::b::c`, not `a::bc`); the longest
// matching target wins. Targets no directive covers use the bare level, or log nothing when the
// list has none.
class Filter {
 public:
  // INFO and above everywhere: what applies when KELVANE_LOG is not set.
  static Filter default_filter();
  // Logs nothing at all.
  static Filter off();
  // The directives of `text`, or nothing with a description of the first bad directive in `error`.
  static std::optional<Filter> parse(std::string_view text, std::string& error);

  spdlog::level::level_enum level_for(std::string_view target) const;

 private:
  struct TargetLevel {
    std::string target;
    spdlog::level::level_enum level;
  };

  spdlog::level::level_enum fallback_ = spdlog::level::off;
  std::vector<TargetLevel> targets_;
};

// The filter for a KELVANE_LOG value as the environment holds it (null when unset). An empty value
// counts as unset. Bytes that are not UTF-8 give the default filter, text that cannot be parsed
// gives Filter::off(); either way `report` receives the line to show on standard error, and stays
// empty otherwise.
Filter filter_from_environment(const char* value, std::string& report);

}  // namespace kelvane_viewer_lib::log
