// Input messages the page sends to the remote agent through send_input.
// Every multi-byte field is little-endian.

export const MSG_VIDEO_FRAME = 0x01;
export const MSG_AUDIO_FRAME = 0x02;
export const MSG_CURSOR_UPDATE = 0x03;
export const MSG_MOUSE_EVENT = 0x04;
export const MSG_KEY_EVENT = 0x05;
export const MSG_STREAM_MODE = 0x10;

export const MOUSE_MOVE = 0;
export const MOUSE_DOWN = 1;
export const MOUSE_UP = 2;
export const MOUSE_WHEEL = 3;

export type MouseEventType = typeof MOUSE_MOVE | typeof MOUSE_DOWN | typeof MOUSE_UP | typeof MOUSE_WHEEL;

export const KEY_FLAG_RELEASE = 0x01;
export const KEY_FLAG_EXTENDED = 0x02;

export const STREAM_MODE_CONTROL = 0;
export const STREAM_MODE_VIDEO = 1;

/** 9 bytes: type, x u16, y u16, button u8, event type u8, wheel delta i16. */
export function buildMouseEvent(
  x: number,
  y: number,
  button: number,
  eventType: MouseEventType,
  wheelDelta = 0,
): Uint8Array {
  const bytes = new Uint8Array(9);
  const view = new DataView(bytes.buffer);
  bytes[0] = MSG_MOUSE_EVENT;
  view.setUint16(1, x, true);
  view.setUint16(3, y, true);
  bytes[5] = button;
  bytes[6] = eventType;
  view.setInt16(7, wheelDelta, true);
  return bytes;
}

/** 6 bytes: type, virtual-key code u16, scan code u16 (always 0), flags u8. */
export function buildKeyEvent(virtualKey: number, release: boolean, extended: boolean): Uint8Array {
  const bytes = new Uint8Array(6);
  const view = new DataView(bytes.buffer);
  bytes[0] = MSG_KEY_EVENT;
  view.setUint16(1, virtualKey, true);
  view.setUint16(3, 0, true);
  bytes[5] = (release ? KEY_FLAG_RELEASE : 0) | (extended ? KEY_FLAG_EXTENDED : 0);
  return bytes;
}

/** 2 bytes: 0x10, then 1 for quality video or 0 for low-latency control. */
export function buildStreamMode(videoMode: boolean): Uint8Array {
  return Uint8Array.of(MSG_STREAM_MODE, videoMode ? STREAM_MODE_VIDEO : STREAM_MODE_CONTROL);
}

/** Whether an input message only lets go of something pressed before: a key or button release. */
export function isReleaseMessage(message: Uint8Array): boolean {
  if (message[0] === MSG_KEY_EVENT) return message.length >= 6 && (message[5] & KEY_FLAG_RELEASE) !== 0;
  if (message[0] === MSG_MOUSE_EVENT) return message.length >= 9 && message[6] === MOUSE_UP;
  return false;
}
