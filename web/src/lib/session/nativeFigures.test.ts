import { describe, expect, it } from 'vitest';

import type { PictureFigures } from '../api';
import { NativeFiguresReader } from './nativeFigures';

const start: PictureFigures = {
  received: 500,
  decoded: 480,
  skipped: 12,
  waits: 3,
  decoder_errors: 0,
  width: 0,
  height: 0,
  waiting_for_key_frame: false,
  painted: 0,
  received_bytes: 4_000_000,
};
const later = (change: Partial<PictureFigures>): PictureFigures => ({ ...start, ...change });

describe('NativeFiguresReader', () => {
  it('counts from its first sample: what an earlier session decoded is not this screen\'s', () => {
    const reader = new NativeFiguresReader();
    expect(reader.read(start, 0)).toEqual({ announceReceiving: false, decoded: 0, bytes: 0, size: null, waitingShown: null });
    const next = reader.read(later({ received: 530, decoded: 508, skipped: 14, waits: 4, received_bytes: 4_250_000 }), 200);
    expect(next.decoded).toBe(28);
    // The video's bytes since the last sample feed the bit-rate figure (an older backend sends none).
    expect(next.bytes).toBe(250_000);
    expect([reader.decoded, reader.skipped, reader.waits]).toEqual([28, 2, 1]);
    expect(reader.read(later({ received: 531, received_bytes: undefined }), 400).bytes).toBe(0);
  });

  it('says "Receiving frames" while video arrives before the first picture, then not until a new connection', () => {
    const reader = new NativeFiguresReader();
    reader.read(start, 0);
    const announced = [
      later({ received: 501 }), // video, no picture yet
      later({ received: 502 }), // still none
      later({ received: 503, decoded: 481 }), // the first picture
      later({ received: 510, decoded: 488 }),
    ].map((figures, i) => reader.read(figures, 200 * (i + 1)).announceReceiving);
    expect(announced).toEqual([true, true, true, false]);

    reader.newStream();
    expect(reader.read(later({ received: 510, decoded: 488 }), 1000).announceReceiving).toBe(false); // no video yet
    expect(reader.read(later({ received: 511, decoded: 489 }), 1200).announceReceiving).toBe(true);
    expect(reader.read(later({ received: 512, decoded: 490 }), 1400).announceReceiving).toBe(false);
  });

  it('reports the picture size when it first comes and when it changes, never for 0', () => {
    const reader = new NativeFiguresReader();
    const sizes = [
      later({}),
      later({ width: 1280, height: 720 }),
      later({ width: 1280, height: 720 }),
      later({ width: 1920, height: 1080 }),
    ].map((figures, i) => reader.read(figures, i * 200).size);
    expect(sizes).toEqual([null, { width: 1280, height: 720 }, null, { width: 1920, height: 1080 }]);
    expect(reader.pictureSize).toEqual({ width: 1920, height: 1080 });
  });

  it('shows a wait for a key frame once it has lasted 0.5 s, and ends it when the picture moves', () => {
    const reader = new NativeFiguresReader();
    const waiting = later({ waiting_for_key_frame: true });
    const seen = [
      [start, 0],
      [waiting, 200],
      [waiting, 400],
      [waiting, 699], // 499 ms
      [waiting, 700], // 500 ms
      [waiting, 900],
      [start, 1100],
      [start, 1300],
    ].map(([figures, now]) => reader.read(figures as PictureFigures, now as number).waitingShown);
    expect(seen).toEqual([null, null, null, null, true, null, false, null]);
  });

  it('does not show a wait that ended before 0.5 s, nor count a later one from the earlier start', () => {
    const reader = new NativeFiguresReader();
    const waiting = later({ waiting_for_key_frame: true });
    const seen = [
      [waiting, 0],
      [waiting, 400],
      [start, 600],
      [waiting, 800],
      [waiting, 1200],
      [waiting, 1300],
    ].map(([figures, now]) => reader.read(figures as PictureFigures, now as number).waitingShown);
    expect(seen).toEqual([null, null, null, null, null, true]);
  });
});

describe('NativeFiguresReader decode time', () => {
  const at = (decoded: number, decodeTimeUs: number | undefined) => later({ decoded, decode_time_us: decodeTimeUs });

  it.each([
    { name: 'unknown from the first sample alone', samples: [at(480, 9_000_000)], ms: null },
    {
      name: 'the mean per picture over the latest sample, in ms',
      samples: [at(480, 9_000_000), at(508, 9_126_000)], // 126 ms over 28 pictures
      ms: 4.5,
    },
    {
      name: 'the latest sample, not the whole showing',
      samples: [at(480, 9_000_000), at(508, 9_126_000), at(514, 9_144_000)], // 18 ms over 6
      ms: 3,
    },
    {
      name: 'kept through a sample without pictures (the stream stands still)',
      samples: [at(480, 9_000_000), at(508, 9_126_000), at(508, 9_126_000)],
      ms: 4.5,
    },
    {
      name: 'unknown from a backend that does not count it',
      samples: [at(480, undefined), at(508, undefined), at(514, undefined)],
      ms: null,
    },
    {
      name: 'not taken from a count that went back',
      samples: [at(480, 9_000_000), at(508, 9_126_000), at(514, 100)],
      ms: 4.5,
    },
  ])('is $name', ({ samples, ms }) => {
    const reader = new NativeFiguresReader();
    samples.forEach((figures, i) => reader.read(figures, i * 200));
    expect(reader.decodeMs).toBe(ms);
  });
});
