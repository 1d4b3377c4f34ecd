import { describe, expect, it } from 'vitest';

import { parseAudioMessage } from './audio';

function audioMessage(sampleRate: number, channels: number, samples: number[], extraBytes = 0): Uint8Array {
  const bytes = new Uint8Array(7 + samples.length * 4 + extraBytes);
  const view = new DataView(bytes.buffer);
  bytes[0] = 0x02;
  view.setUint32(1, sampleRate, true);
  view.setUint16(5, channels, true);
  samples.forEach((s, i) => view.setFloat32(7 + i * 4, s, true));
  return bytes;
}

describe('parseAudioMessage', () => {
  it('de-interleaves the channels', () => {
    const message = parseAudioMessage(audioMessage(44100, 2, [0.5, -0.5, 0.25, -0.25, 1, -1]))!;
    expect(message.sampleRate).toBe(44100);
    expect(message.channels).toBe(2);
    expect(message.frames).toBe(3);
    expect(Array.from(message.channelData[0])).toEqual([0.5, 0.25, 1]);
    expect(Array.from(message.channelData[1])).toEqual([-0.5, -0.25, -1]);
  });

  it('plays whole frames only and reads samples at any offset', () => {
    // Five floats over two channels: two whole frames, the fifth float is left out.
    const inner = audioMessage(48000, 2, [1, 2, 3, 4, 5]);
    const outer = new Uint8Array(inner.length + 1);
    outer.set(inner, 1);
    const message = parseAudioMessage(outer.subarray(1))!;
    expect(message.frames).toBe(2);
    expect(Array.from(message.channelData[1])).toEqual([2, 4]);
  });

  it.each([
    ['shorter than 7 bytes', audioMessage(48000, 1, []).subarray(0, 6)],
    ['exactly 7 bytes with channels', audioMessage(48000, 2, [])],
  ])('drops a message %s', (_name, bytes) => expect(parseAudioMessage(bytes)).toBeNull());

  it('hands on a channel count of 0 for the buffer creation to refuse', () => {
    expect(parseAudioMessage(audioMessage(48000, 0, [1, 2]))).toMatchObject({ channels: 0, frames: 0 });
  });

  it('hands on less than one whole frame as a buffer of length 0', () => {
    expect(parseAudioMessage(audioMessage(48000, 1, [], 2))).toMatchObject({ channels: 1, frames: 0 });
  });
});
