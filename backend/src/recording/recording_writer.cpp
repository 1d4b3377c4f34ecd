#include "recording/recording_writer.h"

#include <algorithm>
#include <system_error>

#include "log/log.h"
#include "protocol/media_messages.h"
#include "recording/file_names.h"
#include "recording/sound_timeline.h"

namespace kelvane_viewer_lib::recording {
namespace {

using Clock = std::chrono::steady_clock;

spdlog::logger& logger() {
  static spdlog::logger& instance = log::target("kelvane_viewer_lib::recording");
  return instance;
}

// Sound rates the resampler is asked to take; anything else is not sound.
constexpr std::uint32_t kLowestRate = 8000;
constexpr std::uint32_t kHighestRate = 384000;
// Channel counts with a standard layout to mix down from (up to 7.1).
constexpr std::uint16_t kMostChannels = 8;
// The last picture of a file lasts as long as the one before it, up to this, unless later sound
// shows that the stream went on longer.
constexpr std::int64_t kLongestLastPicture = 9000;  // 100 ms in kVideoTimeBase
// How often the writer looks whether its file is still there: a file or folder removed while
// open takes the writes without complaint.
constexpr auto kPresenceCheck = std::chrono::seconds(1);

std::int64_t microseconds(Clock::duration since_start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(since_start).count();
}

std::int64_t video_ticks(Clock::duration since_start) {
  return microseconds(since_start) * 9 / 100;
}

std::int64_t sound_samples(Clock::duration since_start) {
  return microseconds(since_start) * AacEncoder::kSampleRate / 1000000;
}

std::int64_t sound_samples_at(std::int64_t ticks) {
  return ticks * AacEncoder::kSampleRate / kVideoTimeBase.den;
}

// Where the sound stands on the file's timeline: the samples given to the encoder, after the
// priming that the sound track starts with.
std::int64_t sound_clock(const AacEncoder& sound) { return sound.position() + sound.priming(); }

bool path_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

}  // namespace

struct RecordingWriter::OpenFile {
  std::filesystem::path part;
  PictureSize size;
  Clock::time_point start;
  Clock::time_point latest;  // the last arrival written
  std::unique_ptr<AacEncoder> sound;
  std::unique_ptr<Mp4File> mp4;
  std::optional<PendingPicture> pending;  // held until the next picture gives its duration
  std::int64_t last_pts = -1;
  std::int64_t last_interval = 0;
  Clock::time_point next_presence_check;
};

RecordingWriter::RecordingWriter(const MuxingLibrary& library, std::filesystem::path folder,
                                 WallClock wall_clock)
    : library_(library),
      folder_(std::move(folder)),
      wall_clock_(std::move(wall_clock)),
      size_reader_(library) {}

RecordingWriter::~RecordingWriter() = default;

const std::filesystem::path& RecordingWriter::part_path() const {
  return file_ ? file_->part : no_file_;
}

double RecordingWriter::seconds() const {
  if (!file_) return finished_seconds_;
  return finished_seconds_ + static_cast<double>(microseconds(file_->latest - file_->start)) / 1e6;
}

std::uint64_t RecordingWriter::bytes() const {
  return finished_bytes_ + (file_ ? file_->mp4->bytes() : 0);
}

std::optional<std::string> RecordingWriter::video(std::vector<std::uint8_t> message,
                                                  Clock::time_point received) {
  const auto view = protocol::parse_video_frame(message);
  if (!view) {
    ++skipped_video_;
    return std::nullopt;
  }
  const AccessUnitFacts facts = read_access_unit(view->data);
  parameter_sets_.remember(facts);
  // The agent's flag, or an IDR picture whatever the flag says: a picture decodable on its own.
  const bool key_frame = view->header.key_frame || facts.idr;
  // A file starts at a key frame; a key frame with a new SPS may change the size.
  if (key_frame && parameter_sets_.complete() && (!file_ || !facts.sps.empty())) {
    const auto size = size_reader_.read(parameter_sets_, view->data);
    if (size && file_ && *size != file_->size) {
      logger().info("Recording: the picture is now {}x{}, going on in a new file", size->width,
                    size->height);
      if (auto error = finish_file(received)) return error;
    }
    if (size && !file_) {
      if (auto error = open_file(*size, received)) return error;
    }
  }
  if (!file_) {
    ++skipped_video_;
    return std::nullopt;
  }
  return write_picture(std::move(message), key_frame, received);
}

std::optional<std::string> RecordingWriter::audio(std::span<const std::uint8_t> message,
                                                  Clock::time_point received) {
  if (!file_ || received < file_->start) {
    ++skipped_audio_;
    return std::nullopt;
  }
  const auto frame = protocol::parse_audio_frame(message);
  if (!frame || frame->sample_rate < kLowestRate || frame->sample_rate > kHighestRate ||
      frame->channels > kMostChannels) {
    ++skipped_audio_;
    return std::nullopt;
  }
  OpenFile& file = *file_;
  // Sound of a format the resampler refuses is left out; the recording goes on.
  if (auto refused =
          file.sound->use_format(static_cast<int>(frame->sample_rate), frame->channels)) {
    if (*refused != last_refusal_) logger().warn("Recording: sound left out: {}", *refused);
    last_refusal_ = *refused;
    ++skipped_audio_;
    return std::nullopt;
  }
  const SoundPlacement placement =
      place_sound(sound_clock(*file.sound), sound_samples(received - file.start));
  if (placement.drop) {
    ++skipped_audio_;
    return std::nullopt;
  }
  file.latest = std::max(file.latest, received);
  const auto sink = sound_sink();
  if (auto error = file.sound->add_silence(placement.silence_before, sink)) return error;
  return file.sound->add(frame->samples, sink);
}

std::optional<std::string> RecordingWriter::finish() {
  if (!file_) return std::nullopt;
  return finish_file(std::nullopt);
}

std::optional<std::string> RecordingWriter::open_file(PictureSize size, Clock::time_point start) {
  auto sound = AacEncoder::open(library_);
  if (auto* error = std::get_if<std::string>(&sound)) return *error;
  auto part = create_part_file(folder_, recording_file_name(wall_clock_()));
  if (auto* error = std::get_if<std::string>(&part)) return *error;
  const auto& path = std::get<std::filesystem::path>(part);
  auto& encoder = std::get<std::unique_ptr<AacEncoder>>(sound);
  auto mp4 = Mp4File::create(library_, path, VideoTrack{size, parameter_sets_.annex_b()},
                             encoder->context());
  if (auto* error = std::get_if<std::string>(&mp4)) {
    std::error_code ignored;  // a file with no picture in it is of no use to anyone
    std::filesystem::remove(path, ignored);
    return *error;
  }
  file_ = std::make_unique<OpenFile>(OpenFile{
      .part = path,
      .size = size,
      .start = start,
      .latest = start,
      .sound = std::move(encoder),
      .mp4 = std::move(std::get<std::unique_ptr<Mp4File>>(mp4)),
      .pending = std::nullopt,
      .last_pts = -1,
      .last_interval = 0,
      .next_presence_check = start + kPresenceCheck,
  });
  logger().info("Recording: writing {}", path.string());
  return std::nullopt;
}

std::optional<std::string> RecordingWriter::write_picture(std::vector<std::uint8_t> message,
                                                          bool key_frame,
                                                          Clock::time_point received) {
  OpenFile& file = *file_;
  // Strictly increasing, also for pictures that arrived in the same instant.
  const std::int64_t pts = std::max(video_ticks(received - file.start), file.last_pts + 1);
  if (file.pending) {
    file.last_interval = pts - file.pending->pts;
    if (auto error = write_pending(file.last_interval)) return error;
  }
  file.pending = PendingPicture{std::move(message), key_frame, pts};
  file.last_pts = pts;
  file.latest = std::max(file.latest, received);
  const std::int64_t silence =
      silence_for_picture(sound_clock(*file.sound), sound_samples(received - file.start));
  if (auto error = file.sound->add_silence(silence, sound_sink())) return error;
  return check_file_present(received);
}

std::optional<std::string> RecordingWriter::write_pending(std::int64_t duration) {
  OpenFile& file = *file_;
  const PendingPicture& picture = *file.pending;
  const auto access_unit =
      std::span<const std::uint8_t>(picture.message).subspan(protocol::kVideoFrameHeaderSize);
  auto error = file.mp4->write_video(access_unit, picture.key_frame, picture.pts,
                                     std::max<std::int64_t>(duration, 1));
  file.pending.reset();
  return error;
}

std::optional<std::string> RecordingWriter::finish_file(std::optional<Clock::time_point> end) {
  OpenFile& file = *file_;
  std::int64_t end_ticks = video_ticks((end ? *end : file.latest) - file.start);
  if (file.pending) {
    const std::int64_t shortest =
        end ? 1 : std::clamp<std::int64_t>(file.last_interval, 1, kLongestLastPicture);
    end_ticks = std::max(end_ticks, file.pending->pts + shortest);
  }
  // Each step is tried even after one failed, so that as much as can be written is.
  std::optional<std::string> failure;
  auto keep_first = [&](std::optional<std::string> error) {
    if (error && !failure) failure = std::move(error);
  };
  if (file.pending) keep_first(write_pending(end_ticks - file.pending->pts));
  const auto sink = sound_sink();
  // The sound track lasts as long as the picture, in silence if no sound came.
  keep_first(file.sound->add_silence(sound_samples_at(end_ticks) - sound_clock(*file.sound), sink));
  keep_first(file.sound->finish(sink));
  keep_first(file.mp4->finish());

  const double seconds = static_cast<double>(end_ticks) / kVideoTimeBase.den;
  const auto named = rename_without_replacing(file.part, recording_file_name(wall_clock_()));
  std::filesystem::path kept;
  if (const auto* path = std::get_if<std::filesystem::path>(&named)) {
    kept = *path;
  } else {
    const std::string why = std::get<std::string>(named);
    logger().warn("Recording: {} could not be named: {}", file.part.string(), why);
    keep_first("the file " + file.part.string() + " could not be named: " + why);
    if (path_exists(file.part)) kept = file.part;
  }
  if (!kept.empty()) {
    std::error_code error;
    const auto size = std::filesystem::file_size(kept, error);
    const std::uint64_t bytes = error ? file.mp4->bytes() : size;
    finished_.push_back({kept, seconds, bytes});
    finished_bytes_ += bytes;
    logger().info("Recording: finished {} ({:.1f} s, {} bytes)", kept.string(), seconds, bytes);
  }
  finished_seconds_ += seconds;
  file_.reset();
  return failure;
}

std::optional<std::string> RecordingWriter::check_file_present(Clock::time_point received) {
  OpenFile& file = *file_;
  if (received < file.next_presence_check) return std::nullopt;
  file.next_presence_check = received + kPresenceCheck;
  if (!path_exists(folder_)) return "the folder " + folder_.string() + " was removed";
  if (!path_exists(file.part)) return "the file " + file.part.string() + " was removed";
  return std::nullopt;
}

AacEncoder::PacketSink RecordingWriter::sound_sink() {
  return [this](AVPacket& packet) { return file_->mp4->write_audio(packet); };
}

}  // namespace kelvane_viewer_lib::recording
