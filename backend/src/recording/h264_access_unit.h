#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kelvane_viewer_lib::recording {

// What the recording needs to know of one access unit (an Annex B byte stream): whether it starts
// an IDR picture and the parameter sets in front of its first slice. Reads only up to that slice,
// so a large picture costs no more than a small one.
struct AccessUnitFacts {
  bool idr = false;
  std::span<const std::uint8_t> sps;  // the NAL unit without its start code; empty when none
  std::span<const std::uint8_t> pps;
};

AccessUnitFacts read_access_unit(std::span<const std::uint8_t> annex_b);

// The last SPS and PPS seen, kept for a key frame that comes without them.
struct ParameterSets {
  std::vector<std::uint8_t> sps;
  std::vector<std::uint8_t> pps;

  bool complete() const { return !sps.empty() && !pps.empty(); }
  void remember(const AccessUnitFacts& facts);
  // Both as an Annex B byte stream (four-byte start codes), as the MP4 muxer takes them for the
  // track's decoder configuration.
  std::vector<std::uint8_t> annex_b() const;
};

}  // namespace kelvane_viewer_lib::recording
