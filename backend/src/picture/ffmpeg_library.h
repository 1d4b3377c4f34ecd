#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <string>

namespace kelvane_viewer_lib::picture {

// The part of FFmpeg the window's picture uses, reached through the libraries of the major
// versions this program was built against, loaded the first time the native picture asks for
// them. The page path never loads them: linked directly, FFmpeg and the forty codec libraries it
// links (x265, rav1e, flite's voices, librsvg ...) cost every window about 7 MiB of memory and
// their relocations at start, for a path that is off by default.
struct FfmpegLibrary {
  decltype(&::avcodec_find_decoder) avcodec_find_decoder;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
  decltype(&::avcodec_open2) avcodec_open2;
  decltype(&::avcodec_free_context) avcodec_free_context;
  decltype(&::avcodec_flush_buffers) avcodec_flush_buffers;
  decltype(&::avcodec_send_packet) avcodec_send_packet;
  decltype(&::avcodec_receive_frame) avcodec_receive_frame;
  decltype(&::av_packet_alloc) av_packet_alloc;
  decltype(&::av_packet_free) av_packet_free;
  decltype(&::av_packet_unref) av_packet_unref;
  decltype(&::av_frame_alloc) av_frame_alloc;
  decltype(&::av_frame_free) av_frame_free;
  decltype(&::av_frame_unref) av_frame_unref;
  decltype(&::av_frame_move_ref) av_frame_move_ref;
  decltype(&::av_strerror) av_strerror;
  decltype(&::av_log_set_callback) av_log_set_callback;
  decltype(&::av_log_format_line2) av_log_format_line2;
  decltype(&::sws_getCachedContext) sws_getCachedContext;
  decltype(&::sws_freeContext) sws_freeContext;
  decltype(&::sws_getCoefficients) sws_getCoefficients;
  decltype(&::sws_setColorspaceDetails) sws_setColorspaceDetails;
  decltype(&::sws_scale) sws_scale;
};

// FFmpeg, loaded once per process (later calls answer at once, from any thread); nullptr when a
// library or one of its functions is missing, with the reason in `why`.
const FfmpegLibrary* load_ffmpeg(std::string* why = nullptr);

// The file names load_ffmpeg opens, in its order: the major versions of the headers built with.
std::array<const char*, 3> ffmpeg_library_files();

// As load_ffmpeg, but a missing library throws std::runtime_error with the reason.
const FfmpegLibrary& require_ffmpeg();

}  // namespace kelvane_viewer_lib::picture
