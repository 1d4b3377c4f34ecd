/*
 * Loads a whole H.264 Annex B file into memory and plays it picture by picture in an endless loop.
 * The constructor finds the start codes, groups the NAL units into pictures and discards groups
 * without a slice. next() then hands out copies in order, first moving on to a key frame if a skip
 * was requested.
 */
#include "agent/media/video_file_source.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kelvane_demo::agent::media {

namespace {

constexpr std::uint8_t kNalSlice = 1;
constexpr std::uint8_t kNalIdr = 5;
constexpr std::uint8_t kNalSei = 6;
constexpr std::uint8_t kNalSps = 7;
constexpr std::uint8_t kNalPps = 8;
constexpr std::uint8_t kNalDelimiter = 9;

struct NalUnit {
  std::size_t start;  // of its start code
  std::size_t payload;  // first byte after the start code
};

std::vector<NalUnit> nal_units(const std::vector<std::uint8_t>& stream) {
  std::vector<NalUnit> units;
  // The bound guarantees a byte after the start code, so the type can be read without a further
  // check.
  for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] != 0 || stream[i + 1] != 0 || stream[i + 2] != 1) continue;
    // A zero in front belongs to this start code, so the previous unit must not keep it.
    const std::size_t start = (i > 0 && stream[i - 1] == 0) ? i - 1 : i;  // 4-byte start code
    units.push_back({start, i + 3});
    i += 2;
  }
  return units;
}

}  // namespace

std::vector<EncodedFrame> split_access_units(const std::vector<std::uint8_t>& stream) {
  std::vector<EncodedFrame> access_units;
  const auto units = nal_units(stream);
  bool has_slice = false;
  std::size_t begin = 0;
  bool key = false;
  // Closes the picture that ends before `end` and resets the state for the next; an empty range
  // adds nothing.
  auto finish = [&](std::size_t end) {
    if (end > begin) {
      EncodedFrame frame;
      frame.annex_b.assign(stream.begin() + static_cast<std::ptrdiff_t>(begin),
                           stream.begin() + static_cast<std::ptrdiff_t>(end));
      frame.key_frame = key;
      access_units.push_back(std::move(frame));
    }
    begin = end;
    key = false;
    has_slice = false;
  };
  for (std::size_t n = 0; n < units.size(); ++n) {
    const auto& unit = units[n];
    const std::uint8_t type = stream[unit.payload] & 0x1f;
    const bool slice = type == kNalSlice || type == kNalIdr;
    // first_mb_in_slice is ue(v); 0 is coded as a single 1 bit.
    const bool first_slice = slice && unit.payload + 1 < stream.size() && (stream[unit.payload + 1] & 0x80);
    // Parameter sets and SEI before a slice belong to the picture that follows, so they open a new
    // one just after a slice was seen. SPS, PPS, IDR, slice thus splits before the last slice if
    // that one starts at macroblock 0; further slices of the same picture stay with it.
    const bool starts_new = type == kNalDelimiter ||
                            (has_slice && (type == kNalSps || type == kNalPps || type == kNalSei || first_slice));
    if (n > 0 && starts_new) finish(unit.start);
    if (slice) has_slice = true;
    if (type == kNalIdr) key = true;
  }
  if (!units.empty()) finish(stream.size());
  return access_units;
}

VideoFileSource::VideoFileSource(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read the video file " + path);
  const std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  units_ = split_access_units(stream);
  // A leading delimiter-only or parameter-set-only piece is no picture of its own.
  std::erase_if(units_, [](const EncodedFrame& unit) {
    for (std::size_t i = 0; i + 3 < unit.annex_b.size(); ++i) {
      if (unit.annex_b[i] == 0 && unit.annex_b[i + 1] == 0 && unit.annex_b[i + 2] == 1) {
        const std::uint8_t type = unit.annex_b[i + 3] & 0x1f;
        if (type == kNalSlice || type == kNalIdr) return false;
      }
    }
    return true;
  });
  // Starting with a key frame makes the loop decodable after wrapping round and guarantees that
  // the search in next() ends.
  if (units_.empty() || !units_.front().key_frame) {
    throw std::runtime_error("the video file " + path + " does not begin with a key frame");
  }
}

EncodedFrame VideoFileSource::next() {
  // A key frame at the current position is used as it is. With key frames at 0 and 3, a skip from
  // position 2 goes to 3, and one from 4 in a list of five wraps to 0.
  if (skip_to_key_) {
    while (!units_[position_].key_frame) position_ = (position_ + 1) % units_.size();
    skip_to_key_ = false;
  }
  EncodedFrame frame = units_[position_];
  position_ = (position_ + 1) % units_.size();
  return frame;
}

}  // namespace kelvane_demo::agent::media
