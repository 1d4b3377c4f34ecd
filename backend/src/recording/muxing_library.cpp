/*
 * Opens four FFmpeg libraries at run time and fills a table of pointers to their functions,
 * through which the recording code calls them. load() does the work, loaded() keeps its one result
 * for the process, and load_muxing hands out either the table or the reason there is none.
 */
#include "recording/muxing_library.h"

#include "runtime/shared_library.h"

namespace kelvane_viewer_lib::recording {
namespace {

// The file names of the major versions whose headers this was built with: another major
// version has another ABI.
#define KV_SONAME(library, major) "lib" library ".so." AV_STRINGIFY(major)
// With a major version of 58 this gives "libavutil.so.58".
constexpr const char* kAvutil = KV_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kAvcodec = KV_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kAvformat = KV_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR);
constexpr const char* kSwresample = KV_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR);
#undef KV_SONAME

struct Loaded {
  MuxingLibrary library{};
  std::string why;  // empty when loaded
};

// No step returns early: `why`, handed to the resolver, is what load_muxing later judges the
// outcome by.
Loaded load() {
  Loaded loaded;
  runtime::LibraryResolver resolver("FFmpeg", loaded.why);
  MuxingLibrary& f = loaded.library;
  void* avutil = resolver.open(kAvutil);
  void* avcodec = resolver.open(kAvcodec);
  void* avformat = resolver.open(kAvformat);
  void* swresample = resolver.open(kSwresample);
// The name serves both as the symbol looked up and as the member filled, so the two must match. A
// function added to MuxingLibrary needs its line below, or its pointer stays null from library{}.
#define KV_RESOLVE(handle, name) resolver.resolve(handle, #name, f.name)
  KV_RESOLVE(avformat, avformat_alloc_output_context2);
  KV_RESOLVE(avformat, avformat_free_context);
  KV_RESOLVE(avformat, avformat_new_stream);
  KV_RESOLVE(avformat, avformat_write_header);
  KV_RESOLVE(avformat, av_write_frame);
  KV_RESOLVE(avformat, av_write_trailer);
  KV_RESOLVE(avformat, avio_open2);
  KV_RESOLVE(avformat, avio_closep);
  KV_RESOLVE(avformat, avio_seek);
  KV_RESOLVE(avcodec, avcodec_find_encoder_by_name);
  KV_RESOLVE(avcodec, avcodec_alloc_context3);
  KV_RESOLVE(avcodec, avcodec_open2);
  KV_RESOLVE(avcodec, avcodec_free_context);
  KV_RESOLVE(avcodec, avcodec_send_frame);
  KV_RESOLVE(avcodec, avcodec_receive_packet);
  KV_RESOLVE(avcodec, avcodec_parameters_from_context);
  KV_RESOLVE(avcodec, av_packet_alloc);
  KV_RESOLVE(avcodec, av_packet_free);
  KV_RESOLVE(avcodec, av_packet_unref);
  KV_RESOLVE(avcodec, av_packet_rescale_ts);
  KV_RESOLVE(avcodec, av_parser_init);
  KV_RESOLVE(avcodec, av_parser_parse2);
  KV_RESOLVE(avcodec, av_parser_close);
  KV_RESOLVE(avutil, av_frame_alloc);
  KV_RESOLVE(avutil, av_frame_free);
  KV_RESOLVE(avutil, av_frame_get_buffer);
  KV_RESOLVE(avutil, av_frame_make_writable);
  KV_RESOLVE(avutil, av_channel_layout_default);
  KV_RESOLVE(avutil, av_channel_layout_copy);
  KV_RESOLVE(avutil, av_channel_layout_uninit);
  KV_RESOLVE(avutil, av_dict_set);
  KV_RESOLVE(avutil, av_dict_free);
  KV_RESOLVE(avutil, av_mallocz);
  KV_RESOLVE(avutil, av_rescale_q);
  KV_RESOLVE(avutil, av_strerror);
  KV_RESOLVE(swresample, swr_alloc_set_opts2);
  KV_RESOLVE(swresample, swr_init);
  KV_RESOLVE(swresample, swr_convert);
  KV_RESOLVE(swresample, swr_free);
#undef KV_RESOLVE
  return loaded;
}

// The static is initialised by the first caller while other threads wait. A failure is kept as
// well, so a library installed afterwards is not found until the process restarts.
const Loaded& loaded() {
  static const Loaded once = load();
  return once;
}

}  // namespace

const MuxingLibrary* load_muxing(std::string* why) {
  const Loaded& result = loaded();
  if (!result.why.empty()) {
    if (why != nullptr) *why = result.why;
    return nullptr;
  }
  // Points into the static, so callers may keep it but do not own it; `why` is left untouched on
  // success.
  return &result.library;
}

std::array<const char*, 4> muxing_library_files() {
  return {kAvutil, kAvcodec, kAvformat, kSwresample};
}

std::string error_text(const MuxingLibrary& library, int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // av_strerror usually writes a generic text even when it returns an error for an unknown code,
  // so the bare number is used only if the buffer also stayed empty.
  if (library.av_strerror(error, text, sizeof text) < 0 && text[0] == '\0') {
    return "FFmpeg error " + std::to_string(error);
  }
  return text;
}

}  // namespace kelvane_viewer_lib::recording
