/*
 * Judges each access unit by its first slice, after taking in any SPS ahead of it. The SPS fields
 * say how to read frame_num and where it wraps; the stored reference number says what must come
 * next. Once that number is cleared, pictures that can be checked stay broken until an IDR sets it
 * again.
 */
#include "picture/reference_chain.h"

#include "picture/h264_syntax.h"

#include <fmt/format.h>

namespace kelvane_viewer_lib::picture {

ReferenceChain::Verdict ReferenceChain::check(std::span<const std::uint8_t> access_unit) {
  bool resized = false;
  for (const auto unit : nal_units(access_unit)) {
    const std::uint8_t type = nal_type(unit);
    if (type == kNalSps) {
      resized = read_sps(unit) || resized;
    } else if (type == kNalSlice || type == kNalIdr) {
      if (resized && type != kNalIdr) {
        previous_reference_.reset();
        broken_by_size_ = true;
        return Verdict::broken;
      }
      const Verdict verdict = check_slice(unit, type == kNalIdr);
      // The size flag lasts through the broken pictures that follow the change, until another
      // verdict clears it.
      if (verdict != Verdict::broken || previous_reference_) broken_by_size_ = false;
      return verdict;
    }
  }
  return Verdict::intact;  // no picture in it (parameter sets, delimiters): nothing to lose
}

bool ReferenceChain::read_sps(std::span<const std::uint8_t> unit) {
  const auto sps = parse_sps(unit);
  if (!sps) {
    log2_max_frame_num_.reset();  // a profile we do not read: no checking
    size_.reset();
    return false;
  }
  log2_max_frame_num_ = sps->log2_max_frame_num;
  gaps_allowed_ = sps->gaps_in_frame_num_allowed;
  std::string size = fmt::format("{}x{}", sps->width_mbs, sps->height_map_units);
  // The first SPS, or the first after an unreadable one, has nothing to differ from.
  const bool changed = size_ && *size_ != size;
  size_ = std::move(size);
  return changed;
}

ReferenceChain::Verdict ReferenceChain::check_slice(std::span<const std::uint8_t> unit, bool idr) {
  const bool is_reference = (unit[0] & 0x60) != 0;
  std::optional<std::uint32_t> frame_num;
  if (log2_max_frame_num_) frame_num = slice_frame_num(unit, *log2_max_frame_num_);
  if (idr) {
    previous_reference_ = frame_num.value_or(0);
    return Verdict::restart;
  }
  // Without a readable SPS, or where the encoder may leave gaps on purpose, nothing is known.
  if (!frame_num || gaps_allowed_) return Verdict::intact;
  if (!previous_reference_) return Verdict::broken;
  // With log2_max_frame_num 4 the numbers wrap at 16, so 15 is followed by 0.
  const std::uint32_t expected = (*previous_reference_ + 1) % (1u << *log2_max_frame_num_);
  if (*frame_num != expected) {
    previous_reference_.reset();
    return Verdict::broken;
  }
  // A non-reference picture after 5 carries 6 but leaves 5 stored, so the next picture must carry
  // 6 too.
  if (is_reference) previous_reference_ = *frame_num;
  return Verdict::intact;
}

}  // namespace kelvane_viewer_lib::picture
