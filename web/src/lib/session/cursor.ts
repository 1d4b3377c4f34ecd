// Cursor message (type 0x03): 11 bytes, or 31 bytes plus RGBA pixels when a shape follows.

export const CURSOR_MIN_LENGTH = 11;
export const CURSOR_SHAPE_HEADER_LENGTH = 31;

export interface CursorShape {
  width: number;
  height: number;
  hotspotX: number;
  hotspotY: number;
  /** Exactly the RGBA length the message announces (not checked against width × height × 4). */
  rgba: Uint8ClampedArray;
}

export interface CursorMessage {
  visible: boolean;
  x: number;
  y: number;
  /** Present only when a complete shape with width and height above 0 follows. */
  shape: CursorShape | null;
}

/** Null when the message is shorter than 11 bytes (ignored). */
export function parseCursorMessage(bytes: Uint8Array): CursorMessage | null {
  if (bytes.length < CURSOR_MIN_LENGTH) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const message: CursorMessage = {
    visible: bytes[1] !== 0,
    x: view.getInt32(3, true),
    y: view.getInt32(7, true),
    shape: null,
  };
  if (bytes[2] === 0 || bytes.length < CURSOR_SHAPE_HEADER_LENGTH) return message;
  const width = view.getUint32(11, true);
  const height = view.getUint32(15, true);
  const hotspotX = view.getInt32(19, true);
  const hotspotY = view.getInt32(23, true);
  const rgbaLength = view.getUint32(27, true);
  if (bytes.length < CURSOR_SHAPE_HEADER_LENGTH + rgbaLength || width === 0 || height === 0) return message;
  // A copy: the image must outlive the message buffer.
  const rgba = new Uint8ClampedArray(bytes.subarray(CURSOR_SHAPE_HEADER_LENGTH, CURSOR_SHAPE_HEADER_LENGTH + rgbaLength));
  message.shape = { width, height, hotspotX, hotspotY, rgba };
  return message;
}
