// Recording types in order of preference, the settings every recorder uses, and what a running
// recording offers its caller.

export const RECORDING_TYPES = [
  'video/mp4;codecs=avc1.42001f',
  'video/webm;codecs=vp9',
  'video/webm;codecs=vp8',
] as const;

export type RecordingType = (typeof RECORDING_TYPES)[number];

export const VIDEO_BITS_PER_SECOND = 4_000_000;
export const CAPTURE_FRAME_RATE = 30;
export const CHUNK_INTERVAL_MS = 1000;

/**
 * The recording is kept in the web process's memory until it is offered as a file; beyond this
 * it is ended and offered, rather than letting the web process run out of memory. At 4 Mbit/s
 * this is over half an hour.
 */
export const RECORDING_MEMORY_LIMIT = 1024 * 1024 * 1024;

export interface CanvasRecording {
  /** Media type of the file, e.g. "video/mp4;codecs=avc1.42001f". */
  readonly mimeType: string;
  /** Which facility records: shown nowhere, useful in logs and tests. */
  readonly engine: 'webcodecs' | 'mediarecorder';
  /** Stops and resolves with the whole file once its last data is in. */
  stop(): Promise<Blob>;
}

export interface RecordingOptions {
  /** Called once when the recording in memory reaches RECORDING_MEMORY_LIMIT (or `memoryLimit`). */
  onLimit(): void;
  memoryLimit?: number;
}

/** The first supported type; the last one is taken without asking. */
export function chooseRecordingType(isSupported: (type: string) => boolean): RecordingType {
  for (const type of RECORDING_TYPES.slice(0, -1)) if (isSupported(type)) return type;
  return RECORDING_TYPES[RECORDING_TYPES.length - 1];
}
