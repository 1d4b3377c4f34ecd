#include "recording/picture_size.h"

#include <vector>

namespace kelvane_viewer_lib::recording {

PictureSizeReader::PictureSizeReader(const MuxingLibrary& library)
    : library_(library),
      parser_(library.av_parser_init(AV_CODEC_ID_H264)),
      context_(library.avcodec_alloc_context3(nullptr)) {
  // One whole access unit per call: nothing is held back for the next one.
  if (parser_ != nullptr) parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
}

PictureSizeReader::~PictureSizeReader() {
  if (parser_ != nullptr) library_.av_parser_close(parser_);
  library_.avcodec_free_context(&context_);
}

std::optional<PictureSize> PictureSizeReader::read(const ParameterSets& parameter_sets,
                                                   std::span<const std::uint8_t> access_unit) {
  if (parser_ == nullptr || context_ == nullptr) return std::nullopt;
  // The parser reads only the first slice's header, but wants its input padded.
  std::vector<std::uint8_t> input = parameter_sets.annex_b();
  input.insert(input.end(), access_unit.begin(), access_unit.end());
  const int size = static_cast<int>(input.size());
  input.resize(input.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  parser_->width = 0;
  parser_->height = 0;
  std::uint8_t* output = nullptr;
  int output_size = 0;
  library_.av_parser_parse2(parser_, context_, &output, &output_size, input.data(), size,
                            AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
  if (parser_->width <= 0 || parser_->height <= 0) return std::nullopt;
  return PictureSize{parser_->width, parser_->height};
}

}  // namespace kelvane_viewer_lib::recording
