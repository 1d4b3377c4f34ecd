// Recording types in order of preference, and the settings every recorder uses.

export const RECORDING_TYPES = [
  'video/mp4;codecs=avc1.42001f',
  'video/webm;codecs=vp9',
  'video/webm;codecs=vp8',
] as const;

export type RecordingType = (typeof RECORDING_TYPES)[number];

export const VIDEO_BITS_PER_SECOND = 4_000_000;
export const CAPTURE_FRAME_RATE = 30;
export const CHUNK_INTERVAL_MS = 1000;

/** The first supported type; the last one is taken without asking. */
export function chooseRecordingType(isSupported: (type: string) => boolean): RecordingType {
  for (const type of RECORDING_TYPES.slice(0, -1)) if (isSupported(type)) return type;
  return RECORDING_TYPES[RECORDING_TYPES.length - 1];
}
