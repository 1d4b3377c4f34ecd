import { describe, expect, it } from 'vitest';

import { connectionQuality, formatDuration, formatRtt, recentMedian, type ConnectionSample } from './connectionQuality';

const healthy: ConnectionSample = { rttMs: 12, dropped: 0, decoded: 60, decodeMs: 4 };

describe('connectionQuality', () => {
  it.each([
    ['a healthy connection', {}, 'good'],
    ['figures not known yet', { rttMs: null, decodeMs: null, decoded: 0 }, 'good'],
    ['round trip at 100 ms', { rttMs: 100 }, 'fair'],
    ['round trip at 249 ms', { rttMs: 249 }, 'fair'],
    ['round trip at 250 ms', { rttMs: 250 }, 'poor'],
    ['one frame of 61 dropped', { dropped: 1 }, 'fair'],
    ['3 of 60 offered dropped (5 %)', { dropped: 3, decoded: 57 }, 'fair'],
    ['4 of 60 offered dropped', { dropped: 4, decoded: 56 }, 'poor'],
    ['everything dropped', { dropped: 10, decoded: 0 }, 'poor'],
    ['decoding at 20 ms', { decodeMs: 20 }, 'fair'],
    ['decoding at 40 ms', { decodeMs: 40 }, 'poor'],
  ] as const)('%s is %s', (_name, change, quality) => {
    expect(connectionQuality({ ...healthy, ...change })).toBe(quality);
  });
});

describe('connection figure texts', () => {
  it.each([
    [0, '0:00'],
    [59.9, '0:59'],
    [61, '1:01'],
    [3599, '59:59'],
    [3600, '1:00:00'],
    [36125, '10:02:05'],
  ])('%s s of session read %s', (seconds, text) => expect(formatDuration(seconds)).toBe(text));

  it('writes a round trip not measured yet as a dash', () => {
    expect(formatRtt(null)).toBe('RTT –');
    expect(formatRtt(12.46)).toBe('RTT 12 ms');
  });

  it('takes the median of the recent values', () => {
    expect(recentMedian([])).toBeNull();
    expect(recentMedian([5, 1, 3])).toBe(3);
    expect(recentMedian([100, 1, 2, 3, 4], 4)).toBe(2.5);
  });
});
