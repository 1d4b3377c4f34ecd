#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <array>
#include <string>

namespace kelvane_viewer_lib::recording {

// The part of FFmpeg the recordings use: the MP4 muxer, the AAC encoder, the resampler and
// libavcodec's H.264 parser for the picture size. Loaded the first time a recording starts, so a
// viewer that never records never maps libavformat (nor the network and container libraries it
// links).
struct MuxingLibrary {
  // libavformat
  decltype(&::avformat_alloc_output_context2) avformat_alloc_output_context2;
  decltype(&::avformat_free_context) avformat_free_context;
  decltype(&::avformat_new_stream) avformat_new_stream;
  decltype(&::avformat_write_header) avformat_write_header;
  decltype(&::av_write_frame) av_write_frame;
  decltype(&::av_write_trailer) av_write_trailer;
  decltype(&::avio_open2) avio_open2;
  decltype(&::avio_closep) avio_closep;
  decltype(&::avio_seek) avio_seek;
  // libavcodec
  decltype(&::avcodec_find_encoder_by_name) avcodec_find_encoder_by_name;
  decltype(&::avcodec_alloc_context3) avcodec_alloc_context3;
  decltype(&::avcodec_open2) avcodec_open2;
  decltype(&::avcodec_free_context) avcodec_free_context;
  decltype(&::avcodec_send_frame) avcodec_send_frame;
  decltype(&::avcodec_receive_packet) avcodec_receive_packet;
  decltype(&::avcodec_parameters_from_context) avcodec_parameters_from_context;
  decltype(&::av_packet_alloc) av_packet_alloc;
  decltype(&::av_packet_free) av_packet_free;
  decltype(&::av_packet_unref) av_packet_unref;
  decltype(&::av_packet_rescale_ts) av_packet_rescale_ts;
  decltype(&::av_parser_init) av_parser_init;
  decltype(&::av_parser_parse2) av_parser_parse2;
  decltype(&::av_parser_close) av_parser_close;
  // libavutil
  decltype(&::av_frame_alloc) av_frame_alloc;
  decltype(&::av_frame_free) av_frame_free;
  decltype(&::av_frame_get_buffer) av_frame_get_buffer;
  decltype(&::av_frame_make_writable) av_frame_make_writable;
  decltype(&::av_channel_layout_default) av_channel_layout_default;
  decltype(&::av_channel_layout_copy) av_channel_layout_copy;
  decltype(&::av_channel_layout_uninit) av_channel_layout_uninit;
  decltype(&::av_dict_set) av_dict_set;
  decltype(&::av_dict_free) av_dict_free;
  decltype(&::av_mallocz) av_mallocz;
  decltype(&::av_rescale_q) av_rescale_q;
  decltype(&::av_strerror) av_strerror;
  // libswresample
  decltype(&::swr_alloc_set_opts2) swr_alloc_set_opts2;
  decltype(&::swr_init) swr_init;
  decltype(&::swr_convert) swr_convert;
  decltype(&::swr_free) swr_free;
};

// FFmpeg's muxing libraries, loaded once per process (later calls answer at once, from any
// thread); nullptr when a library or one of its functions is missing, with the reason in `why`
// ("FFmpeg could not be loaded: ...").
const MuxingLibrary* load_muxing(std::string* why = nullptr);

// The file names load_muxing opens, in its order: the major versions of the headers built with.
std::array<const char*, 4> muxing_library_files();

// FFmpeg's text for an error code it returned ("No space left on device").
std::string error_text(const MuxingLibrary& library, int error);

}  // namespace kelvane_viewer_lib::recording
