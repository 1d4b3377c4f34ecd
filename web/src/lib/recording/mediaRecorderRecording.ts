import {
  CAPTURE_FRAME_RATE,
  CHUNK_INTERVAL_MS,
  RECORDING_MEMORY_LIMIT,
  VIDEO_BITS_PER_SECOND,
  chooseRecordingType,
  type CanvasRecording,
  type RecordingOptions,
} from './types';

/** MediaRecorder on the canvas's captured stream; chunks of size 0 are left out. */
export function startMediaRecorderRecording(canvas: HTMLCanvasElement, options: RecordingOptions): CanvasRecording {
  const limit = options.memoryLimit ?? RECORDING_MEMORY_LIMIT;
  let held = 0;
  const stream = canvas.captureStream(CAPTURE_FRAME_RATE);
  const mimeType = chooseRecordingType((type) => MediaRecorder.isTypeSupported(type));
  const chunks: Blob[] = [];
  let recorder: MediaRecorder;
  try {
    recorder = new MediaRecorder(stream, { mimeType, videoBitsPerSecond: VIDEO_BITS_PER_SECOND });
    recorder.ondataavailable = (event) => {
      if (event.data.size <= 0) return;
      chunks.push(event.data);
      held += event.data.size;
      if (held >= limit && held - event.data.size < limit) options.onLimit();
    };
    recorder.start(CHUNK_INTERVAL_MS);
  } catch (error) {
    stream.getTracks().forEach((track) => track.stop());
    throw error;
  }
  return {
    mimeType,
    engine: 'mediarecorder',
    stop: () =>
      new Promise<Blob>((resolve) => {
        // onstop comes after the last dataavailable, so the pending data is in.
        recorder.onstop = () => {
          stream.getTracks().forEach((track) => track.stop());
          resolve(new Blob(chunks, { type: mimeType }));
        };
        recorder.stop();
      }),
  };
}
