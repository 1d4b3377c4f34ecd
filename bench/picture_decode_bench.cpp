// The native picture path's own cost: FFmpeg's H.264 decoder plus the conversion to the window's
// BGRx pixels, against x264 streams of a moving test pattern as the agent encodes them.
//
//   kv_picture_bench            1280x720@30, 1920x1080@30 and 1920x1080@60 at their own size,
//                               and 1280x720, 1920x1080 and 3840x2160 converted to the size the
//                               window shows them at (Fit in a 1400x1000 window), 10 s of video each
//   kv_picture_bench --smoke    one second of each, only to show that it runs
//
// Two figures a case: decode+convert time per picture with the decoder flat out (one thread,
// nothing else), and the process's processor share with NativePicture fed at the stream's own
// pace, its pictures taken at once as the window would (hand-over latency measured from push).

#include "bench/measure.h"
#include "picture/h264_decoder.h"
#include "picture/native_picture.h"
#include "support/h264_test_stream.h"

#include <fmt/format.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

namespace bench = kelvane_viewer_lib::bench;
namespace picture = kelvane_viewer_lib::picture;
namespace testing = kelvane_viewer_lib::testing;

namespace {

struct Case {
  int width;
  int height;
  int fps;
  picture::OutputSize shown{};  // zero: the picture's own size
};

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::uint64_t steady_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(bench::Clock::now().time_since_epoch()).count());
}

struct FlatOut {
  double wall_p50_ms;
  double wall_p95_ms;
  double cpu_mean_ms;
};

FlatOut decode_flat_out(const testing::H264Stream& stream, picture::OutputSize shown) {
  picture::H264Decoder decoder;
  picture::Picture into;
  std::vector<double> wall_ms;
  const double cpu_start = thread_cpu_seconds();
  int pictures = 0;
  for (const auto& unit : stream.access_units) {
    const auto start = bench::Clock::now();
    const auto outcome = decoder.decode(unit, into, shown);
    wall_ms.push_back(bench::seconds_since(start) * 1000);
    if (outcome.kind == picture::H264Decoder::Outcome::Kind::picture) ++pictures;
  }
  const double cpu = thread_cpu_seconds() - cpu_start;
  if (pictures != static_cast<int>(stream.access_units.size())) {
    fmt::print(stderr, "only {} of {} pictures decoded\n", pictures, stream.access_units.size());
  }
  return {bench::percentile(wall_ms, 0.5), bench::percentile(wall_ms, 0.95), cpu * 1000 / pictures};
}

struct Paced {
  double cores;
  double latency_p50_ms;
  double latency_p95_ms;
  picture::PictureFigures figures;
};

Paced decode_paced(const testing::H264Stream& stream, int fps, picture::OutputSize shown) {
  std::mutex mutex;
  std::vector<double> latency_ms;
  std::unique_ptr<picture::NativePicture> native;
  native = std::make_unique<picture::NativePicture>([&] {
    if (auto taken = native->latest().take()) {
      const double ms = static_cast<double>(steady_ns() - taken->agent_timestamp) / 1e6;
      native->latest().give_back(std::move(taken));  // as the window does
      std::lock_guard lock(mutex);
      latency_ms.push_back(ms);
    }
  });
  native->set_output_size(shown);
  native->begin_stream(nullptr);
  const auto interval = std::chrono::nanoseconds(1'000'000'000 / fps);
  const auto start = bench::Clock::now();
  const double cpu_start = bench::process_cpu_seconds();
  for (std::size_t i = 0; i < stream.access_units.size(); ++i) {
    std::this_thread::sleep_until(start + interval * static_cast<long>(i));
    native->push(testing::video_message(stream.access_units[i], stream.key_frames[i], steady_ns()));
  }
  // The last picture's own interval, so every picture's work falls inside the measured time.
  std::this_thread::sleep_until(start + interval * static_cast<long>(stream.access_units.size()));
  const double cpu = bench::process_cpu_seconds() - cpu_start;
  const double wall = bench::seconds_since(start);
  // Done with every message before it goes: its callback reaches it through `native`.
  auto figures = native->figures();
  while (figures.decoded + figures.skipped + figures.decoder_errors < figures.received) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    figures = native->figures();
  }
  native.reset();
  return {cpu / wall, bench::percentile(latency_ms, 0.5), bench::percentile(latency_ms, 0.95), figures};
}

}  // namespace

int main(int argc, char** argv) {
  const bool smoke = argc > 1 && std::strcmp(argv[1], "--smoke") == 0;
  const int seconds = smoke ? 1 : 10;
  // The shown sizes: the picture fitted into a 1400x1000 window's session screen (1400x975 below
  // its menu bar), as the page's Fit box gives them.
  const std::vector<Case> cases{{1280, 720, 30},
                                {1920, 1080, 30},
                                {1920, 1080, 60},
                                {1280, 720, 30, {1400, 788}},
                                {1920, 1080, 30, {1400, 788}},
                                {3840, 2160, 30, {1400, 788}}};

  fmt::print(
      "Native picture: x264 (baseline, ultrafast, zerolatency, CRF 23, key frame every 2 s) of\n"
      "ffmpeg's testsrc2 pattern; {} s a case. flat out: decode+convert per picture, one thread.\n"
      "paced: NativePicture fed at the stream's rate; cores = process CPU / wall time;\n"
      "latency = push -> picture taken in the ready callback.\n\n",
      seconds);
  fmt::print("{:>22} {:>6} | {:>8} {:>8} {:>8} | {:>6} {:>8} {:>8} {:>7} {:>7}\n", "case", "kbit/s",
             "p50 ms", "p95 ms", "cpu ms", "cores", "lat p50", "lat p95", "decoded", "skipped");
  for (const Case& c : cases) {
    const int frames = c.fps * seconds;
    const auto stream = testing::encode_input(
        {"-f", "lavfi", "-i", fmt::format("testsrc2=size={}x{}:rate={}", c.width, c.height, c.fps)},
        frames, c.fps * 2, {"-crf", "23"});
    std::size_t bytes = 0;
    for (const auto& unit : stream.access_units) bytes += unit.size();
    const double kbits = static_cast<double>(bytes) * 8 / 1000 / seconds;
    const FlatOut flat = decode_flat_out(stream, c.shown);
    const Paced paced = decode_paced(stream, c.fps, c.shown);
    const std::string shown =
        c.shown.width > 0 ? fmt::format(" to {}x{}", c.shown.width, c.shown.height) : std::string();
    fmt::print("{:>22} {:>6.0f} | {:>8.2f} {:>8.2f} {:>8.2f} | {:>6.3f} {:>8.2f} {:>8.2f} {:>7} {:>7}\n",
               fmt::format("{}x{}@{}{}", c.width, c.height, c.fps, shown), kbits, flat.wall_p50_ms,
               flat.wall_p95_ms, flat.cpu_mean_ms, paced.cores, paced.latency_p50_ms,
               paced.latency_p95_ms, paced.figures.decoded, paced.figures.skipped);
  }
  return 0;
}
