/*
 * Parses the logging directives and answers which level a target logs at. The environment value is
 * first checked for being blank and for valid UTF-8, then split at commas into bare levels, which
 * set the fallback, and target levels, which are kept in order. A lookup scans that list for the
 * most specific match and otherwise uses the fallback. One bad directive rejects the whole text,
 * so a filter is never half applied.
 */
#include "log/filter.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace kelvane_viewer_lib::log {
namespace {

using spdlog::level::level_enum;

constexpr std::string_view whitespace = " \t\r\n";

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(whitespace);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(whitespace);
  return text.substr(first, last - first + 1);
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Only these six spellings count, in any letter case: "WARN" is accepted, while "warning" and
// "critical" are not.
std::optional<level_enum> parse_level(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, level_enum>, 6> levels{{
      {"trace", level_enum::trace},
      {"debug", level_enum::debug},
      {"info", level_enum::info},
      {"warn", level_enum::warn},
      {"error", level_enum::err},
      {"off", level_enum::off},
  }};
  for (const auto& [name, level] : levels) {
    if (equals_ignoring_case(text, name)) return level;
  }
  return std::nullopt;
}

// Module paths (`a::b_c`) and the dotted or dashed names of platform libraries' log domains.
bool is_target(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' ||
           c == '.';
  });
}

// What remains after the prefix must be empty or begin a new path segment: `net` covers
// `net::tcp`, where "::tcp" remains, but not `network`, where "work" remains.
bool covers(std::string_view directive_target, std::string_view target) {
  if (!target.starts_with(directive_target)) return false;
  const auto rest = target.substr(directive_target.size());
  return rest.empty() || rest.starts_with("::");
}

// Checks each sequence by decoding it: the lead byte gives the length, and each following byte
// must look like 10xxxxxx and adds six bits.
bool is_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4;
      code = lead & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is rejected before its missing bytes are read.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by sequence length, the smallest code point that needs that many bytes. The bytes C0
    // AF decode to 0x2F, below the 0x80 for length 2, so they are refused.
    static constexpr std::array<char32_t, 5> smallest{0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return false;  // overlong form, beyond Unicode, or a surrogate
    }
    i += length;
  }
  return true;
}

}  // namespace

Filter Filter::default_filter() {
  Filter filter;
  filter.fallback_ = level_enum::info;
  return filter;
}

Filter Filter::off() { return Filter{}; }

std::optional<Filter> Filter::parse(std::string_view text, std::string& error) {
  Filter filter;
  std::size_t start = 0;
  // `<=` allows one last empty piece after a trailing comma. Without a comma left, `end` is the
  // text size and `start` moves one past it, which ends the loop.
  while (start <= text.size()) {
    auto end = text.find(',', start);
    if (end == std::string_view::npos) end = text.size();
    const auto directive = trim(text.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) continue;  // "info," and ",," are harmless

    // Splits at the first '=' only, so `a=b=info` has the target `a` and fails on the level
    // `b=info`.
    const auto equals = directive.find('=');
    if (equals == std::string_view::npos) {
      const auto level = parse_level(directive);
      if (!level) {
        error = fmt::format(
            "`{}` is neither a level (trace, debug, info, warn, error, off) nor "
            "target=level",
            directive);
        return std::nullopt;
      }
      // A later bare level replaces an earlier one: "info,debug" falls back to debug.
      filter.fallback_ = *level;
      continue;
    }
    const auto target = trim(directive.substr(0, equals));
    const auto level_text = trim(directive.substr(equals + 1));
    if (!is_target(target)) {
      error = fmt::format(
          "`{}` in `{}` is not a target (a module path such as "
          "kelvane_viewer_lib::session)",
          target, directive);
      return std::nullopt;
    }
    const auto level = parse_level(level_text);
    if (!level) {
      error = fmt::format("`{}` in `{}` is not a level (trace, debug, info, warn, error, off)",
                          level_text, directive);
      return std::nullopt;
    }
    filter.targets_.push_back({std::string(target), *level});
  }
  return filter;
}

// With `a=info,a::b=debug`, the target `a::b::c` is covered by both and gets debug, whichever
// order they were written in. Covering targets of equal length are necessarily the same text.
level_enum Filter::level_for(std::string_view target) const {
  const TargetLevel* best = nullptr;
  for (const auto& directive : targets_) {
    // `>=`: of two directives for the same target the later one wins.
    if (covers(directive.target, target) &&
        (best == nullptr || directive.target.size() >= best->target.size())) {
      best = &directive;
    }
  }
  return best != nullptr ? best->level : fallback_;
}

Filter filter_from_environment(const char* value, std::string& report) {
  report.clear();
  // A value of nothing but whitespace counts as unset too, and this null check must come before
  // any use of `value` as a string.
  if (value == nullptr || trim(value).empty()) return Filter::default_filter();
  const std::string_view text(value);
  if (!is_utf8(text)) {
    report = "KELVANE_LOG is not valid UTF-8; logging at the default level (info)";
    return Filter::default_filter();
  }
  std::string error;
  // The two failures differ on purpose in their result: unreadable bytes above keep info logging,
  // while a bad directive turns logging off.
  if (auto filter = Filter::parse(text, error)) return std::move(*filter);
  report = fmt::format("KELVANE_LOG could not be parsed: {}; nothing will be logged", error);
  return Filter::off();
}

}  // namespace kelvane_viewer_lib::log
