import { describe, expect, it } from 'vitest';

import { parseVideoMessage } from './video';

function videoMessage(flags: number, stampUs: bigint, payload: number[], frameNumber = 0xeeeeeeee): Uint8Array {
  const bytes = new Uint8Array(14 + payload.length);
  bytes[0] = 0x01;
  new DataView(bytes.buffer).setBigUint64(1, stampUs, true);
  bytes[9] = flags;
  new DataView(bytes.buffer).setUint32(10, frameNumber, true);
  bytes.set(payload, 14);
  return bytes;
}

describe('parseVideoMessage', () => {
  it('takes bit 0 of byte 9 as the key flag and the payload from byte 14', () => {
    const key = parseVideoMessage(videoMessage(0xff, 1_700_000_000_123_456n, [0, 0, 0, 1, 0x67]))!;
    expect(key.key).toBe(true);
    expect(Array.from(key.payload)).toEqual([0, 0, 0, 1, 0x67]);
    expect(key.headerTimeUs).toBe(1_700_000_000_123_456n);
    expect(parseVideoMessage(videoMessage(0xfe, 0n, [1]))!.key).toBe(false);
  });

  it.each([0, 1, 0x01020304, 0xffffffff])('reads bytes 10..13 as the little-endian frame number %i', (frameNumber) => {
    const message = parseVideoMessage(videoMessage(0, 5n, [9], frameNumber))!;
    expect(message.headerFrameNumber).toBe(frameNumber);
    expect(message.headerTimeUs).toBe(5n);
    expect(Array.from(message.payload)).toEqual([9]);
  });

  it.each([
    ['shorter than 14 bytes', videoMessage(1, 0n, [1]).subarray(0, 13)],
    ['without data after the header', videoMessage(1, 0n, [])],
  ])('skips a message %s', (_name, bytes) => expect(parseVideoMessage(bytes)).toBeNull());
});
