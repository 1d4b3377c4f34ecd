// Video message (type 0x01): type, 8 header bytes, flags, 4 header bytes, Annex B payload.

export const VIDEO_HEADER_LENGTH = 14;

export interface VideoMessage {
  key: boolean;
  /** Bytes 1..8 read as u64 LE microseconds; the demo agent stamps its send time there. */
  headerTimeUs: bigint;
  /** Bytes 10..13 read as u32 LE; the demo agent numbers its frames there. */
  headerFrameNumber: number;
  payload: Uint8Array;
}

/** Null when the message is shorter than its header or carries no data. */
export function parseVideoMessage(bytes: Uint8Array): VideoMessage | null {
  if (bytes.length < VIDEO_HEADER_LENGTH) return null;
  const payload = bytes.subarray(VIDEO_HEADER_LENGTH);
  if (payload.length === 0) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return {
    key: (bytes[9] & 0x01) !== 0,
    headerTimeUs: view.getBigUint64(1, true),
    headerFrameNumber: view.getUint32(10, true),
    payload,
  };
}

/** Each chunk's timestamp advances by one frame at 30 fps, in microseconds. */
export const CHUNK_TIMESTAMP_STEP = 33333;
