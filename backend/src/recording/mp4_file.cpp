#include "recording/mp4_file.h"

#include <cstring>

namespace kelvane_viewer_lib::recording {
namespace {

constexpr int kVideoStream = 0;
constexpr int kAudioStream = 1;

// Fragments start at each key frame and at least every second, so a failure or a crash loses at
// most about a second; empty_moov puts the track headers first, since the file is never
// rewritten; default_base_moof makes each fragment stand on its own.
constexpr const char* kMovFlags = "frag_keyframe+empty_moov+default_base_moof";
constexpr const char* kFragmentMicroseconds = "1000000";

}  // namespace

std::variant<std::unique_ptr<Mp4File>, std::string> Mp4File::create(
    const MuxingLibrary& library, const std::filesystem::path& path, const VideoTrack& video,
    const AVCodecContext& audio) {
  AVFormatContext* context = nullptr;
  if (const int error = library.avformat_alloc_output_context2(&context, nullptr, "mp4", nullptr);
      error < 0) {
    return "the MP4 writer could not be made: " + error_text(library, error);
  }
  auto file = std::unique_ptr<Mp4File>(new Mp4File(library, context));
  file->packet_ = library.av_packet_alloc();
  AVStream* video_stream = library.avformat_new_stream(context, nullptr);
  AVStream* audio_stream = library.avformat_new_stream(context, nullptr);
  if (file->packet_ == nullptr || video_stream == nullptr || audio_stream == nullptr) {
    return std::string("out of memory for the MP4 writer");
  }

  video_stream->time_base = kVideoTimeBase;
  AVCodecParameters& picture = *video_stream->codecpar;
  picture.codec_type = AVMEDIA_TYPE_VIDEO;
  picture.codec_id = AV_CODEC_ID_H264;
  picture.format = AV_PIX_FMT_YUV420P;
  picture.width = video.size.width;
  picture.height = video.size.height;
  // Annex B parameter sets: the muxer writes them as the track's avcC and, seeing Annex B, turns
  // each access unit's start codes into the length prefixes MP4 uses.
  const std::size_t extradata_size = video.parameter_sets.size();
  picture.extradata =
      static_cast<std::uint8_t*>(library.av_mallocz(extradata_size + AV_INPUT_BUFFER_PADDING_SIZE));
  if (picture.extradata == nullptr) return std::string("out of memory for the MP4 writer");
  std::memcpy(picture.extradata, video.parameter_sets.data(), extradata_size);
  picture.extradata_size = static_cast<int>(extradata_size);

  if (const int error = library.avcodec_parameters_from_context(audio_stream->codecpar, &audio);
      error < 0) {
    return "the MP4 writer could not be made: " + error_text(library, error);
  }
  audio_stream->time_base = audio.time_base;
  file->audio_time_base_ = audio.time_base;
  // The encoder's packets start `initial_padding` samples below zero (its priming). A fragmented
  // file without edit lists starts every track at zero, so the sound track moves up by as much
  // and the caller places the sound that much later on its timeline.
  file->audio_offset_ = audio.initial_padding;

  // "file:" so that nothing in a folder's name is read as another protocol.
  const std::string url = "file:" + path.string();
  if (const int error =
          library.avio_open2(&context->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, nullptr);
      error < 0) {
    return error_text(library, error);
  }
  AVDictionary* options = nullptr;
  library.av_dict_set(&options, "movflags", kMovFlags, 0);
  library.av_dict_set(&options, "frag_duration", kFragmentMicroseconds, 0);
  library.av_dict_set(&options, "flush_packets", "1", 0);
  // Our times are never negative; left to itself, a fragmented MP4 writer would move both tracks
  // by whatever made the first packet written (of either track) start at zero.
  library.av_dict_set(&options, "use_editlist", "0", 0);
  library.av_dict_set(&options, "avoid_negative_ts", "make_non_negative", 0);
  const int error = library.avformat_write_header(context, &options);
  library.av_dict_free(&options);
  if (error < 0) return error_text(library, error);
  return file;
}

Mp4File::Mp4File(const MuxingLibrary& library, AVFormatContext* context)
    : library_(library), context_(context) {}

Mp4File::~Mp4File() {
  close();
  library_.av_packet_free(&packet_);
  library_.avformat_free_context(context_);
}

std::optional<std::string> Mp4File::write_video(std::span<const std::uint8_t> access_unit,
                                                bool key_frame, std::int64_t pts,
                                                std::int64_t duration) {
  AVPacket& packet = *packet_;
  // Not reference counted: the muxer copies what it keeps before av_write_frame returns.
  packet.data = const_cast<std::uint8_t*>(access_unit.data());
  packet.size = static_cast<int>(access_unit.size());
  packet.pts = pts;
  packet.dts = packet.pts;  // no B-frames
  packet.duration = duration;
  packet.flags = key_frame ? AV_PKT_FLAG_KEY : 0;
  packet.stream_index = kVideoStream;
  library_.av_packet_rescale_ts(&packet, kVideoTimeBase,
                                context_->streams[kVideoStream]->time_base);
  auto error = write(packet);
  library_.av_packet_unref(&packet);
  return error;
}

std::optional<std::string> Mp4File::write_audio(AVPacket& packet) {
  packet.pts += audio_offset_;
  packet.dts += audio_offset_;
  packet.stream_index = kAudioStream;
  library_.av_packet_rescale_ts(&packet, audio_time_base_,
                                context_->streams[kAudioStream]->time_base);
  return write(packet);
}

std::optional<std::string> Mp4File::write(AVPacket& packet) {
  if (context_->pb == nullptr) return std::string("the file is already closed");
  int error = library_.av_write_frame(context_, &packet);
  if (error >= 0 && context_->pb->error < 0) error = context_->pb->error;
  if (error < 0) return error_text(library_, error);
  return std::nullopt;
}

std::optional<std::string> Mp4File::finish() {
  if (context_->pb == nullptr) return std::string("the file is already closed");
  int error = library_.av_write_trailer(context_);
  if (error >= 0 && context_->pb->error < 0) error = context_->pb->error;
  close();
  if (error < 0) return error_text(library_, error);
  return std::nullopt;
}

void Mp4File::close() {
  if (context_ != nullptr && context_->pb != nullptr) library_.avio_closep(&context_->pb);
}

std::uint64_t Mp4File::bytes() const {
  if (context_->pb == nullptr) return 0;
  const std::int64_t position = library_.avio_seek(context_->pb, 0, SEEK_CUR);
  return position > 0 ? static_cast<std::uint64_t>(position) : 0;
}

}  // namespace kelvane_viewer_lib::recording
