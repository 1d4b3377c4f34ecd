import { ArrayBufferTarget as Mp4Target, Muxer as Mp4Muxer } from 'mp4-muxer';
import { ArrayBufferTarget as WebmTarget, Muxer as WebmMuxer } from 'webm-muxer';

import type { CanvasRecording } from './recorder';
import { CAPTURE_FRAME_RATE, VIDEO_BITS_PER_SECOND } from './types';

/** A key frame every two seconds keeps the file seekable. */
const KEY_FRAME_INTERVAL = CAPTURE_FRAME_RATE * 2;
/** Samples are skipped while the encoder still has this many frames to do. */
const MAX_ENCODE_QUEUE = 2;
const FRAME_DURATION_US = Math.round(1_000_000 / CAPTURE_FRAME_RATE);

interface Format {
  container: 'mp4' | 'webm';
  codec: string;
}

export function webCodecsRecordingAvailable(): boolean {
  return (
    typeof VideoEncoder !== 'undefined' &&
    typeof VideoFrame !== 'undefined' &&
    // The session screen's decoder exists before any encoder (see recorder.ts).
    typeof VideoDecoder !== 'undefined'
  );
}

/**
 * Null when the encoder supports none of the formats; rejects when it supports one but
 * cannot be set up.
 */
export async function startWebCodecsRecording(canvas: HTMLCanvasElement): Promise<CanvasRecording | null> {
  // Encoders want even sizes; an odd canvas is scaled into the even size below it.
  const width = Math.max(2, canvas.width & ~1);
  const height = Math.max(2, canvas.height & ~1);
  const chosen = await chooseFormat(width, height);
  if (!chosen) return null;
  const { format, config } = chosen;

  const muxer = createMuxer(format, width, height);
  let failure: unknown = null;
  const encoder = new VideoEncoder({
    output: (chunk, meta) => {
      if (failure) return;
      try {
        muxer.addChunk(chunk, meta);
      } catch (error) {
        failure = error;
      }
    },
    error: (error) => {
      failure ??= error;
    },
  });
  encoder.configure(config);

  const startedAt = performance.now();
  let frameIndex = 0;
  let staging: HTMLCanvasElement | null = null;
  const sample = () => {
    if (failure || encoder.state !== 'configured' || encoder.encodeQueueSize > MAX_ENCODE_QUEUE) return;
    if (canvas.width === 0 || canvas.height === 0) return;
    let source: HTMLCanvasElement = canvas;
    if (canvas.width !== width || canvas.height !== height) {
      staging ??= Object.assign(document.createElement('canvas'), { width, height });
      staging.getContext('2d')?.drawImage(canvas, 0, 0, width, height);
      source = staging;
    }
    const timestamp = Math.round((performance.now() - startedAt) * 1000);
    try {
      const frame = new VideoFrame(source, { timestamp, duration: FRAME_DURATION_US });
      encoder.encode(frame, { keyFrame: frameIndex % KEY_FRAME_INTERVAL === 0 });
      frame.close();
      frameIndex += 1;
    } catch (error) {
      failure ??= error;
    }
  };
  sample();
  const timer = window.setInterval(sample, 1000 / CAPTURE_FRAME_RATE);

  const mimeType = `video/${format.container};codecs=${format.codec}`;
  return {
    mimeType,
    engine: 'webcodecs',
    stop: async () => {
      window.clearInterval(timer);
      try {
        if (encoder.state === 'configured') await encoder.flush();
      } finally {
        if (encoder.state !== 'closed') encoder.close();
      }
      if (failure) throw failure;
      muxer.finalize();
      const buffer = muxer.target.buffer;
      if (!buffer) throw new Error('The recording holds no data');
      return new Blob([buffer], { type: mimeType });
    },
  };
}

/** Formats in the order of the recording types: MP4 with H.264, then WebM with VP9, then VP8. */
function formatsFor(width: number, height: number): Format[] {
  return [
    { container: 'mp4', codec: avcCodecFor(width, height) },
    { container: 'webm', codec: 'vp09.00.10.08' },
    { container: 'webm', codec: 'vp8' },
  ];
}

/** Baseline profile; level 3.1 as in "avc1.42001f" up to 1280×720, higher levels above. */
export function avcCodecFor(width: number, height: number): string {
  const macroblocks = Math.ceil(width / 16) * Math.ceil(height / 16);
  if (macroblocks <= 3600) return 'avc1.42001f';
  if (macroblocks <= 8192) return 'avc1.420028';
  if (macroblocks <= 22080) return 'avc1.420033';
  return 'avc1.420034';
}

async function chooseFormat(
  width: number,
  height: number,
): Promise<{ format: Format; config: VideoEncoderConfig } | null> {
  for (const format of formatsFor(width, height)) {
    const config: VideoEncoderConfig = {
      codec: format.codec,
      width,
      height,
      bitrate: VIDEO_BITS_PER_SECOND,
      framerate: CAPTURE_FRAME_RATE,
      ...(format.container === 'mp4' ? { avc: { format: 'avc' as const } } : {}),
    };
    try {
      const support = await VideoEncoder.isConfigSupported(config);
      if (support.supported) return { format, config };
    } catch {
      // An engine that throws for a codec it does not know simply lacks it.
    }
  }
  return null;
}

interface AnyMuxer {
  addChunk(chunk: EncodedVideoChunk, meta?: EncodedVideoChunkMetadata): void;
  finalize(): void;
  target: { buffer: ArrayBuffer | null };
}

function createMuxer(format: Format, width: number, height: number): AnyMuxer {
  if (format.container === 'mp4') {
    const muxer = new Mp4Muxer({
      target: new Mp4Target(),
      video: { codec: 'avc', width, height, frameRate: CAPTURE_FRAME_RATE },
      fastStart: 'in-memory',
      firstTimestampBehavior: 'offset',
    });
    return {
      // WebKit's encoder leaves the chunk duration null, which the muxer refuses; each
      // sample's real duration follows from the next sample's timestamp anyway.
      addChunk: (chunk, meta) => {
        const data = new Uint8Array(chunk.byteLength);
        chunk.copyTo(data);
        muxer.addVideoChunkRaw(data, chunk.type, chunk.timestamp, chunk.duration ?? FRAME_DURATION_US, meta);
      },
      finalize: () => muxer.finalize(),
      target: muxer.target,
    };
  }
  const muxer = new WebmMuxer({
    target: new WebmTarget(),
    video: { codec: format.codec === 'vp8' ? 'V_VP8' : 'V_VP9', width, height, frameRate: CAPTURE_FRAME_RATE },
    firstTimestampBehavior: 'offset',
  });
  return {
    addChunk: (chunk, meta) => muxer.addVideoChunk(chunk, meta),
    finalize: () => muxer.finalize(),
    target: muxer.target,
  };
}
