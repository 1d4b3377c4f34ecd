#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kelvane_viewer_lib::picture {

// The few parts of H.264's syntax the loss handling reads: NAL units of an Annex B byte stream,
// the sequence parameter set up to the picture size, and a slice header's frame_num.

inline constexpr std::uint8_t kNalSlice = 1;
inline constexpr std::uint8_t kNalIdr = 5;
inline constexpr std::uint8_t kNalSps = 7;

inline std::uint8_t nal_type(std::span<const std::uint8_t> unit) { return unit.empty() ? 0 : unit[0] & 0x1f; }

// The NAL units of an Annex B byte stream, without their start codes (or the zero byte of a
// four-byte start code).
std::vector<std::span<const std::uint8_t>> nal_units(std::span<const std::uint8_t> bytes);

// The bytes of a NAL unit's payload with the emulation prevention bytes (00 00 03) taken out.
std::vector<std::uint8_t> without_emulation_prevention(std::span<const std::uint8_t> bytes);

struct SpsFields {
  int profile = 0;
  int log2_max_frame_num = 0;
  bool gaps_in_frame_num_allowed = false;
  int width_mbs = 0;
  int height_map_units = 0;
};

// The fields of a Baseline, Main or Extended profile SPS (whole unit, header byte included);
// nothing for another profile or an SPS that ends early.
std::optional<SpsFields> parse_sps(std::span<const std::uint8_t> unit);

// A slice's frame_num (whole unit, header byte included), or nothing when its header ends early.
std::optional<std::uint32_t> slice_frame_num(std::span<const std::uint8_t> unit, int log2_max_frame_num);

}  // namespace kelvane_viewer_lib::picture
