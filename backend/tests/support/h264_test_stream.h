#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace kelvane_viewer_lib::testing {

// Real H.264 made at test time by ffmpeg's libx264 (Constrained Baseline, an Annex B byte stream
// whose key frames carry SPS and PPS), split into access units: one video message each.

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
};

struct H264Stream {
  std::vector<std::vector<std::uint8_t>> access_units;
  std::vector<bool> key_frames;  // an IDR picture in the access unit
};

// Frames of solid blocks: frame i has `top(i)` in its upper half and `bottom` in its lower half.
// A key frame every `key_interval` frames.
H264Stream encode_blocks(int width, int height, int frames, int key_interval,
                         const std::function<Rgb(int)>& top, Rgb bottom);

// Any ffmpeg input (e.g. {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30"}) for `frames`
// frames, encoded as the agent would (ultrafast, zero latency, one slice a picture). `rate`:
// x264's rate control (a fixed low quantiser keeps solid colours exact).
H264Stream encode_input(const std::vector<std::string>& input_arguments, int frames, int key_interval,
                        const std::vector<std::string>& rate = {"-qp", "12"});

// Splits an Annex B byte stream at each picture's first slice and the parameter sets before it.
H264Stream split_access_units(std::span<const std::uint8_t> annex_b);

// A video message (type 0x01, 14-byte header) around one access unit; `timestamp` goes into the
// header's bytes 1..8.
std::vector<std::uint8_t> video_message(std::span<const std::uint8_t> access_unit, bool key_frame,
                                        std::uint64_t timestamp);

// The parameter-set NAL units (SPS, PPS, with their start codes) at the front of an access unit.
std::vector<std::uint8_t> parameter_sets(std::span<const std::uint8_t> access_unit);

}  // namespace kelvane_viewer_lib::testing
