// Records the session's video canvas (the decoded picture only: no cursor, no sound) to a file.
//
// Two ways, tried in this order:
// 1. WebCodecs: the canvas is sampled at up to 30 frames per second into a VideoEncoder and
//    muxed into MP4 (H.264) or WebM (VP9, then VP8) by Mediabunny. This is the first choice
//    because MediaRecorder cannot be trusted here: in WebKitGTK it claims MP4 support but
//    delivers empty recordings, and canvas.captureStream() itself often brings the web
//    process down, so not even a trial recording is safe there.
// 2. MediaRecorder on canvas.captureStream(30), where the web view has no usable VideoEncoder.
//
// A VideoEncoder must not be the page's first codec object in WebKitGTK (it can crash the
// web process); the session screen configures its VideoDecoder when it is shown, before any
// recording can start.
//
// The muxer is loaded only when a recording starts, so the page does not carry it until then.
import { startMediaRecorderRecording } from './mediaRecorderRecording';
import type { CanvasRecording, RecordingOptions } from './types';

/** Rejects when no way of recording works; nothing is left running then. */
export async function startCanvasRecording(canvas: HTMLCanvasElement, options: RecordingOptions): Promise<CanvasRecording> {
  if (webCodecsRecordingAvailable()) {
    const { startWebCodecsRecording } = await import('./webCodecsRecording');
    const recording = await startWebCodecsRecording(canvas, options);
    if (recording) return recording;
  }
  return startMediaRecorderRecording(canvas, options);
}

function webCodecsRecordingAvailable(): boolean {
  return (
    typeof VideoEncoder !== 'undefined' &&
    typeof VideoFrame !== 'undefined' &&
    // The session screen's decoder exists before any encoder (see above).
    typeof VideoDecoder !== 'undefined'
  );
}
