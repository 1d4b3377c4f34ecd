#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kelvane_viewer_lib::picture {

// Notices a lost reference picture from the H.264 stream itself, whatever the agent puts in its
// message headers. Every reference picture advances the slice header's frame_num by one (modulo
// MaxFrameNum, reset to 0 by an IDR picture), so a picture whose frame_num is anything but the
// previous reference's + 1 follows a gap: a picture it may predict from never arrived, and
// decoding it would feed the decoder a broken chain. Non-reference pictures do not advance it,
// so losing one of those is no gap. The page's decoder path keeps the same rules.
class ReferenceChain {
 public:
  enum class Verdict {
    restart,  // an IDR picture: the chain starts afresh
    intact,   // follows its predecessors without a gap, or the stream cannot be checked
    broken,   // a reference is missing before this picture
  };

  // Reads one access unit (Annex B) and says whether its references are all there.
  Verdict check(std::span<const std::uint8_t> access_unit);
  // Forgets the chain: the next non-IDR picture counts as broken (a new stream, a new decoder).
  void reset() { previous_reference_.reset(); }
  // Whether the last broken verdict came from parameter sets of a new picture size arriving
  // with a picture that is not an IDR: a decoder cannot start the new size from it.
  bool broken_by_size() const { return broken_by_size_; }

 private:
  bool read_sps(std::span<const std::uint8_t> unit);
  Verdict check_slice(std::span<const std::uint8_t> unit, bool idr);

  std::optional<int> log2_max_frame_num_;
  bool gaps_allowed_ = false;
  std::optional<std::string> size_;  // of the last SPS, in macroblocks
  std::optional<std::uint32_t> previous_reference_;
  bool broken_by_size_ = false;
};

}  // namespace kelvane_viewer_lib::picture
