/*
 * Wraps an OpenH264 encoder that turns I420 pictures into Annex B byte streams. The constructor
 * configures one spatial and one temporal layer, set_mode changes bitrate and key frame spacing on
 * the running encoder, and encode submits one picture and copies out the result. The encoder keeps
 * its reference picture between calls, so pictures must be encoded in display order and the output
 * decoded in that same order.
 */
#include "agent/media/h264_encoder.h"

#include <wels/codec_api.h>

#include <cstring>
#include <stdexcept>

namespace kelvane_demo::agent::media {

H264Encoder::H264Encoder(int width, int height, float fps, EncoderMode mode) {
  if (WelsCreateSVCEncoder(&encoder_) != 0 || !encoder_) {
    throw std::runtime_error("cannot create the H.264 encoder");
  }
  int quiet = WELS_LOG_ERROR;
  encoder_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);

  SEncParamExt params;
  std::memset(&params, 0, sizeof params);
  // Fills every field with the library's defaults first; the assignments below override them and
  // would be lost if made earlier.
  encoder_->GetDefaultParams(&params);
  params.iUsageType = CAMERA_VIDEO_REAL_TIME;
  params.iPicWidth = width;
  params.iPicHeight = height;
  params.iTargetBitrate = mode.bitrate;
  params.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  params.iRCMode = RC_BITRATE_MODE;
  params.fMaxFrameRate = fps;
  params.iTemporalLayerNum = 1;
  params.iSpatialLayerNum = 1;
  params.iComplexityMode = LOW_COMPLEXITY;
  params.uiIntraPeriod = mode.idr_period;
  params.iNumRefFrame = 1;
  // Keeps the SPS and PPS ids the same across key frames instead of assigning new ones.
  params.eSpsPpsIdStrategy = CONSTANT_ID;
  params.bPrefixNalAddingCtrl = false;
  params.bEnableSSEI = false;
  params.iEntropyCodingModeFlag = 0;  // CAVLC: Baseline has no CABAC
  params.bEnableFrameSkip = false;    // a steady frame rate matters more than the exact bitrate
  params.iMultipleThreadIdc = 1;
  params.bEnableDenoise = false;
  params.bEnableBackgroundDetection = true;
  params.bEnableAdaptiveQuant = false;
  params.bEnableSceneChangeDetect = false;
  params.bEnableLongTermReference = false;

  // The single spatial layer has its own size, rate and bitrate, which repeat the values set for
  // the whole stream above.
  SSpatialLayerConfig& layer = params.sSpatialLayers[0];
  layer.iVideoWidth = width;
  layer.iVideoHeight = height;
  layer.fFrameRate = fps;
  layer.iSpatialBitrate = mode.bitrate;
  layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  layer.uiProfileIdc = PRO_BASELINE;
  layer.uiLevelIdc = LEVEL_3_1;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;

  if (encoder_->InitializeExt(&params) != 0) {
    // A constructor that throws never reaches the destructor, so the encoder has to be destroyed
    // here.
    WelsDestroySVCEncoder(encoder_);
    encoder_ = nullptr;
    throw std::runtime_error("cannot initialise the H.264 encoder");
  }
  int format = videoFormatI420;
  encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
}

H264Encoder::~H264Encoder() {
  if (encoder_) {
    encoder_->Uninitialize();
    WelsDestroySVCEncoder(encoder_);
  }
}

void H264Encoder::set_mode(EncoderMode mode) {
  // Applies to all spatial layers, so the stream total and the one layer stay in step without a
  // new encoder.
  SBitrateInfo bitrate{SPATIAL_LAYER_ALL, mode.bitrate};
  encoder_->SetOption(ENCODER_OPTION_BITRATE, &bitrate);
  int period = static_cast<int>(mode.idr_period);
  encoder_->SetOption(ENCODER_OPTION_IDR_INTERVAL, &period);
}

std::optional<EncodedFrame> H264Encoder::encode(const I420Frame& frame, bool force_key_frame,
                                                std::int64_t timestamp_ms) {
  // Makes this picture an IDR frame, from which a decoder can start without earlier pictures.
  if (force_key_frame) encoder_->ForceIntraFrame(true);
  SSourcePicture picture;
  std::memset(&picture, 0, sizeof picture);
  picture.iColorFormat = videoFormatI420;
  picture.iPicWidth = frame.width;
  picture.iPicHeight = frame.height;
  // The planes have no row padding, so strides equal plane widths: 1280 for luma and 640 for each
  // chroma plane at width 1280. Odd dimensions do not fit this layout.
  picture.iStride[0] = frame.width;
  picture.iStride[1] = frame.width / 2;
  picture.iStride[2] = frame.width / 2;
  // The library's picture struct takes non-const pointers, hence the casts on a const frame.
  picture.pData[0] = const_cast<std::uint8_t*>(frame.y.data());
  picture.pData[1] = const_cast<std::uint8_t*>(frame.u.data());
  picture.pData[2] = const_cast<std::uint8_t*>(frame.v.data());
  picture.uiTimeStamp = timestamp_ms;

  SFrameBSInfo info;
  std::memset(&info, 0, sizeof info);
  if (encoder_->EncodeFrame(&picture, &info) != cmResultSuccess) return std::nullopt;
  if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) {
    return std::nullopt;
  }
  EncodedFrame encoded;
  encoded.key_frame = info.eFrameType == videoFrameTypeIDR;
  encoded.annex_b.reserve(static_cast<std::size_t>(info.iFrameSizeInBytes));
  for (int l = 0; l < info.iLayerNum; ++l) {
    const SLayerBSInfo& layer = info.sLayerInfo[l];
    std::size_t size = 0;
    // A layer's units lie back to back in pBsBuf, with just their lengths listed. Lengths 20, 8
    // and 5000 mean 5028 bytes to copy. The copy is needed because the buffer belongs to the
    // encoder.
    for (int n = 0; n < layer.iNalCount; ++n) size += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
    encoded.annex_b.insert(encoded.annex_b.end(), layer.pBsBuf, layer.pBsBuf + size);
  }
  if (encoded.annex_b.empty()) return std::nullopt;
  return encoded;
}

}  // namespace kelvane_demo::agent::media
