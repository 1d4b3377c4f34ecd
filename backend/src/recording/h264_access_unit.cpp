/*
 * Finds what a recording needs in front of an access unit's first slice, and keeps parameter sets
 * for later units. read_access_unit returns spans into the caller's bytes, valid only as long as
 * those are; ParameterSets::remember copies them, and annex_b joins the copies into a stream
 * again.
 */
#include "recording/h264_access_unit.h"

#include "picture/h264_syntax.h"

namespace kelvane_viewer_lib::recording {
namespace {

constexpr std::uint8_t kNalPps = 8;

// The index of the next three-byte start code at or after `from`, or bytes.size().
std::size_t next_start_code(std::span<const std::uint8_t> bytes, std::size_t from) {
  // Written as i + 2 < size because size - 2 would wrap around for fewer than two bytes.
  for (std::size_t i = from; i + 2 < bytes.size(); ++i) {
    if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) return i;
  }
  return bytes.size();
}

void append_unit(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& unit) {
  out.insert(out.end(), {0, 0, 0, 1});
  out.insert(out.end(), unit.begin(), unit.end());
}

}  // namespace

AccessUnitFacts read_access_unit(std::span<const std::uint8_t> bytes) {
  AccessUnitFacts facts;
  std::size_t code = next_start_code(bytes, 0);
  while (code < bytes.size()) {
    const std::size_t start = code + 3;
    if (start >= bytes.size()) break;
    // The type is the low five bits of the header byte: 0x68 & 0x1f is 8, a PPS.
    const std::uint8_t type = bytes[start] & 0x1f;
    if (type == picture::kNalSlice || type == picture::kNalIdr) {
      facts.idr = type == picture::kNalIdr;
      break;
    }
    code = next_start_code(bytes, start);
    // The zero bytes before the next start code (a four-byte one, trailing zeros) are not the
    // unit's.
    std::size_t end = code;
    while (end > start && bytes[end - 1] == 0) --end;
    const auto unit = bytes.subspan(start, end - start);
    if (type == picture::kNalSps) facts.sps = unit;
    if (type == kNalPps) facts.pps = unit;
  }
  return facts;
}

void ParameterSets::remember(const AccessUnitFacts& facts) {
  // An empty span means the unit had none, so a PPS arriving alone leaves the stored SPS as it is.
  if (!facts.sps.empty()) sps.assign(facts.sps.begin(), facts.sps.end());
  if (!facts.pps.empty()) pps.assign(facts.pps.begin(), facts.pps.end());
}

std::vector<std::uint8_t> ParameterSets::annex_b() const {
  std::vector<std::uint8_t> out;
  out.reserve(sps.size() + pps.size() + 8);
  append_unit(out, sps);
  append_unit(out, pps);
  return out;
}

}  // namespace kelvane_viewer_lib::recording
