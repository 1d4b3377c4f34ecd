import { CanvasSource, Mp4OutputFormat, Output, StreamTarget, WebMOutputFormat, canEncodeVideo, type VideoCodec } from 'mediabunny';

import { MemoryFile } from './memoryFile';
import {
  CAPTURE_FRAME_RATE,
  RECORDING_MEMORY_LIMIT,
  VIDEO_BITS_PER_SECOND,
  type CanvasRecording,
  type RecordingOptions,
} from './types';

/** A key frame every two seconds keeps the file seekable. */
const KEY_FRAME_INTERVAL_S = 2;
const FRAME_DURATION_S = 1 / CAPTURE_FRAME_RATE;

/** In the order of the recording types: MP4 with H.264, then WebM with VP9, then VP8. */
const CHOICES: { container: 'mp4' | 'webm'; codec: VideoCodec }[] = [
  { container: 'mp4', codec: 'avc' },
  { container: 'webm', codec: 'vp9' },
  { container: 'webm', codec: 'vp8' },
];

/**
 * Records the canvas at its own size when the recording starts (the picture's size). When the
 * picture changes size mid-recording the file keeps its first size and the new picture is
 * letterboxed into it, aspect kept, so one recording stays one file.
 *
 * Null when the encoder supports none of the formats; rejects when it supports one but cannot be
 * set up.
 */
export async function startWebCodecsRecording(canvas: HTMLCanvasElement, options: RecordingOptions): Promise<CanvasRecording | null> {
  const width = canvas.width;
  const height = canvas.height;
  // Encoders want even sizes: an odd last row or column is cut off.
  const crop = width % 2 || height % 2 ? { left: 0, top: 0, width: width & ~1, height: height & ~1 } : undefined;
  let chosen: (typeof CHOICES)[number] | null = null;
  for (const choice of CHOICES) {
    if (await canEncodeVideo(choice.codec, { width: width & ~1, height: height & ~1, bitrate: VIDEO_BITS_PER_SECOND })) {
      chosen = choice;
      break;
    }
  }
  if (!chosen) return null;

  const file = new MemoryFile();
  const output = new Output({
    format: chosen.container === 'mp4' ? new Mp4OutputFormat({ fastStart: false }) : new WebMOutputFormat(),
    target: new StreamTarget(file.writable()),
  });
  const source = new CanvasSource(canvas, {
    codec: chosen.codec,
    bitrate: VIDEO_BITS_PER_SECOND,
    keyFrameInterval: KEY_FRAME_INTERVAL_S,
    sizeChangeBehavior: 'contain',
    latencyMode: 'realtime',
    ...(crop ? { transform: { crop } } : {}),
  });
  output.addVideoTrack(source, { frameRate: CAPTURE_FRAME_RATE });
  await output.start();
  // The container's type: the full one with codec strings (getMimeType) is known only after the
  // first encoded picture, and no picture is sampled before this function returns.
  const mimeType = output.format.mimeType;

  const limit = options.memoryLimit ?? RECORDING_MEMORY_LIMIT;
  const startedAt = performance.now();
  let failure: unknown = null;
  let pending: Promise<void> | null = null;
  let limitReported = false;
  const sample = () => {
    // The encoder and the file set the pace: a sample that finds the last one unfinished is skipped.
    if (failure || pending) return;
    if (file.size >= limit) {
      if (!limitReported) {
        limitReported = true;
        options.onLimit();
      }
      return;
    }
    const timestamp = (performance.now() - startedAt) / 1000;
    pending = source
      .add(timestamp, FRAME_DURATION_S)
      .catch((error: unknown) => {
        failure ??= error;
      })
      .finally(() => {
        pending = null;
      });
  };
  sample();
  const timer = window.setInterval(sample, 1000 / CAPTURE_FRAME_RATE);

  return {
    mimeType,
    engine: 'webcodecs',
    stop: async () => {
      window.clearInterval(timer);
      await pending;
      if (failure) {
        await output.cancel().catch(() => {});
        throw failure;
      }
      await output.finalize();
      if (file.size === 0) throw new Error('The recording holds no data');
      return file.toBlob(mimeType);
    },
  };
}
