#include "picture/h264_syntax.h"

#include <algorithm>

namespace kelvane_viewer_lib::picture {
namespace {

// Reads bits most significant first; reading past the end sets `ended` and yields zeros, so a
// caller checks once after the fields it needed.
class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint32_t u(int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i, ++position_) {
      if (position_ / 8 >= bytes_.size()) {
        ended_ = true;
        return 0;
      }
      value = (value << 1) | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u);
    }
    return value;
  }

  // Exp-Golomb; more than 31 leading zeros is not a code this syntax uses.
  std::uint32_t ue() {
    int zeros = 0;
    while (!ended_ && u(1) == 0) {
      if (++zeros > 31) {
        ended_ = true;
        return 0;
      }
    }
    if (ended_) return 0;
    return static_cast<std::uint32_t>((std::uint64_t{1} << zeros) - 1 + u(zeros));
  }

  void se() { ue(); }

  bool ended() const { return ended_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool ended_ = false;
};

std::size_t trailing_zeros_trimmed(std::span<const std::uint8_t> bytes, std::size_t start,
                                   std::size_t end) {
  while (end > start && bytes[end - 1] == 0) --end;
  return end;
}

}  // namespace

std::vector<std::span<const std::uint8_t>> nal_units(std::span<const std::uint8_t> bytes) {
  std::vector<std::span<const std::uint8_t>> units;
  std::size_t start = 0;
  bool in_unit = false;
  for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
    if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) continue;
    if (in_unit) {
      const std::size_t end = trailing_zeros_trimmed(bytes, start, i);
      units.push_back(bytes.subspan(start, end - start));
    }
    start = i + 3;
    in_unit = true;
    i += 2;
  }
  if (in_unit && start < bytes.size()) units.push_back(bytes.subspan(start));
  return units;
}

std::vector<std::uint8_t> without_emulation_prevention(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  int zeros = 0;
  for (const std::uint8_t byte : bytes) {
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    out.push_back(byte);
    zeros = byte == 0 ? zeros + 1 : 0;
  }
  return out;
}

std::optional<SpsFields> parse_sps(std::span<const std::uint8_t> unit) {
  if (nal_type(unit) != kNalSps) return std::nullopt;
  const auto payload = without_emulation_prevention(unit.subspan(1));
  BitReader bits(payload);
  SpsFields fields;
  fields.profile = static_cast<int>(bits.u(8));
  bits.u(8);  // constraint flags
  bits.u(8);  // level
  // Profiles above Main add chroma and scaling fields before these; only the Baseline family
  // is read.
  if (fields.profile != 66 && fields.profile != 77 && fields.profile != 88) return std::nullopt;
  bits.ue();  // seq_parameter_set_id
  // log2_max_frame_num_minus4 is at most 12; a larger value is no SPS this reads.
  const std::uint32_t log2_max_frame_num_minus4 = bits.ue();
  if (log2_max_frame_num_minus4 > 12) return std::nullopt;
  fields.log2_max_frame_num = static_cast<int>(log2_max_frame_num_minus4) + 4;
  const std::uint32_t pic_order_cnt_type = bits.ue();
  if (pic_order_cnt_type == 0) {
    bits.ue();
  } else if (pic_order_cnt_type == 1) {
    bits.u(1);
    bits.se();
    bits.se();
    const std::uint32_t cycle = std::min<std::uint32_t>(bits.ue(), 255);
    for (std::uint32_t i = 0; i < cycle; ++i) bits.se();
  }
  bits.ue();  // max_num_ref_frames
  fields.gaps_in_frame_num_allowed = bits.u(1) == 1;
  // Sizes only compare with each other: a width or height beyond any level's limit is no SPS
  // this reads.
  const std::uint32_t width_mbs_minus1 = bits.ue();
  const std::uint32_t height_map_units_minus1 = bits.ue();
  constexpr std::uint32_t kMostMacroblocks = 1 << 16;
  if (bits.ended() || width_mbs_minus1 >= kMostMacroblocks || height_map_units_minus1 >= kMostMacroblocks) {
    return std::nullopt;
  }
  fields.width_mbs = static_cast<int>(width_mbs_minus1) + 1;
  fields.height_map_units = static_cast<int>(height_map_units_minus1) + 1;
  return fields;
}

std::optional<std::uint32_t> slice_frame_num(std::span<const std::uint8_t> unit, int log2_max_frame_num) {
  // The fields before frame_num fit in the first few bytes.
  const auto header = without_emulation_prevention(unit.subspan(1, std::min<std::size_t>(unit.size() - 1, 24)));
  BitReader bits(header);
  bits.ue();  // first_mb_in_slice
  bits.ue();  // slice_type
  bits.ue();  // pic_parameter_set_id
  const std::uint32_t frame_num = bits.u(log2_max_frame_num);
  if (bits.ended()) return std::nullopt;
  return frame_num;
}

}  // namespace kelvane_viewer_lib::picture
