// Feeds arbitrary bytes, as an agent's video messages may carry them, to the H.264 readers of the
// native picture's loss handling: the NAL unit split, the SPS and slice header readers and the
// reference chain. Properties: units lie inside the input; taking out emulation prevention never
// grows the bytes; the chain reads any sequence of access units without failing, and an access
// unit whose first picture slice is an IDR always restarts it.
#include "picture/h264_syntax.h"
#include "picture/reference_chain.h"

#include <cstdlib>
#include <span>

using namespace kelvane_viewer_lib::picture;

namespace {

void check(bool holds) {
  if (!holds) std::abort();
}

bool first_slice_is_idr(std::span<const std::uint8_t> access_unit) {
  for (const auto unit : nal_units(access_unit)) {
    const std::uint8_t type = nal_type(unit);
    if (type == kNalSps) return false;  // may change the size: the chain may then say broken
    if (type == kNalSlice) return false;
    if (type == kNalIdr) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  for (const auto unit : nal_units(input)) {
    check(unit.data() >= input.data() && unit.data() + unit.size() <= input.data() + input.size());
    check(without_emulation_prevention(unit).size() <= unit.size());
    if (nal_type(unit) == kNalSps) (void)parse_sps(unit);
    if (!unit.empty()) (void)slice_frame_num(unit, 4 + unit[0] % 13);
  }

  // The input as a run of access units, split where a 0xff byte stands.
  ReferenceChain chain;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i < size && data[i] != 0xff) continue;
    const auto access_unit = input.subspan(start, i - start);
    const auto verdict = chain.check(access_unit);
    if (first_slice_is_idr(access_unit)) check(verdict == ReferenceChain::Verdict::restart);
    start = i + 1;
  }
  return 0;
}
