/*
 * Opens three FFmpeg libraries at run time and fills a table of function pointers from them. The
 * work is done once and its result is kept for the rest of the process, a failure included, so a
 * library installed later is not picked up. load_ffmpeg reports a failure as nullptr with a text,
 * which require_ffmpeg turns into an exception.
 */
#include "picture/ffmpeg_library.h"

#include "runtime/shared_library.h"

#include <stdexcept>
#include <string_view>

namespace kelvane_viewer_lib::picture {
namespace {

// The file names of the major versions whose headers this was built with: another major
// version has another ABI.
#define KV_SONAME(library, major) "lib" library ".so." AV_STRINGIFY(major)
// AV_STRINGIFY expands the macro before quoting it: a major version of 58 would give
// "libavutil.so.58".
constexpr const char* kAvutil = KV_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR);
constexpr const char* kAvcodec = KV_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR);
constexpr const char* kSwscale = KV_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR);
#undef KV_SONAME

struct Loaded {
  FfmpegLibrary library{};
  std::string why;  // empty when loaded
};

Loaded load() {
  Loaded loaded;
  runtime::LibraryResolver resolver("FFmpeg", loaded.why);
  FfmpegLibrary& f = loaded.library;
  void* avutil = resolver.open(kAvutil);
  void* avcodec = resolver.open(kAvcodec);
  void* swscale = resolver.open(kSwscale);
// The member bears the function's own name, so one argument gives both the symbol to look up and
// the pointer to fill. A new function needs a member in FfmpegLibrary and a line here with the
// handle of the library that exports it.
#define KV_RESOLVE(handle, name) resolver.resolve(handle, #name, f.name)
  KV_RESOLVE(avcodec, avcodec_find_decoder);
  KV_RESOLVE(avcodec, avcodec_alloc_context3);
  KV_RESOLVE(avcodec, avcodec_open2);
  KV_RESOLVE(avcodec, avcodec_free_context);
  KV_RESOLVE(avcodec, avcodec_flush_buffers);
  KV_RESOLVE(avcodec, avcodec_send_packet);
  KV_RESOLVE(avcodec, avcodec_receive_frame);
  KV_RESOLVE(avcodec, av_packet_alloc);
  KV_RESOLVE(avcodec, av_packet_free);
  KV_RESOLVE(avcodec, av_packet_unref);
  KV_RESOLVE(avutil, av_frame_alloc);
  KV_RESOLVE(avutil, av_frame_free);
  KV_RESOLVE(avutil, av_frame_unref);
  KV_RESOLVE(avutil, av_frame_move_ref);
  KV_RESOLVE(avutil, av_strerror);
  KV_RESOLVE(avutil, av_log_set_callback);
  KV_RESOLVE(avutil, av_log_format_line2);
  KV_RESOLVE(swscale, sws_getCachedContext);
  KV_RESOLVE(swscale, sws_freeContext);
  KV_RESOLVE(swscale, sws_getCoefficients);
  KV_RESOLVE(swscale, sws_setColorspaceDetails);
  KV_RESOLVE(swscale, sws_scale);
#undef KV_RESOLVE
  return loaded;
}

const Loaded& loaded() {
  // Initialisation of a local static runs once even if several threads arrive together; the others
  // wait for it.
  static const Loaded once = load();
  return once;
}

}  // namespace

const FfmpegLibrary* load_ffmpeg(std::string* why) {
  const Loaded& result = loaded();
  if (!result.why.empty()) {
    if (why != nullptr) *why = result.why;
    return nullptr;
  }
  return &result.library;
}

std::array<const char*, 3> ffmpeg_library_files() { return {kAvutil, kAvcodec, kSwscale}; }

const FfmpegLibrary& require_ffmpeg() {
  std::string why;
  const FfmpegLibrary* library = load_ffmpeg(&why);
  if (library == nullptr) throw std::runtime_error(why);
  return *library;
}

}  // namespace kelvane_viewer_lib::picture
