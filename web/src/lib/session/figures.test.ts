import { describe, expect, it } from 'vitest';

import { fpsDotColor, formatCpu, formatFps, formatFrames, formatMbps, formatProcs, formatRam } from './figures';

describe('figures', () => {
  it.each([
    [0, '#f87171'],
    [9, '#f87171'],
    [10, '#facc15'],
    [19, '#facc15'],
    [20, '#34d399'],
    [60, '#34d399'],
  ])('a frame rate of %i gets the dot %s', (fps, colour) => expect(fpsDotColor(fps)).toBe(colour));

  it.each([
    [0, '0.0 Mbps'],
    [4321, '4.3 Mbps'],
    [4360, '4.4 Mbps'],
    [12000, '12.0 Mbps'],
    [49, '0.0 Mbps'],
  ])('a bit rate of %i kbit/s shows %s', (kbps, text) => expect(formatMbps(kbps)).toBe(text));

  it('writes the stream and remote figures', () => {
    expect(formatFps(30)).toBe('30 fps');
    expect(formatFrames(60)).toBe('60 frames');
    expect(formatCpu(12.34)).toBe('CPU: 12%');
    expect(formatCpu(12.5)).toBe('CPU: 13%');
    expect(formatRam(8192, 16384)).toBe('RAM: 8.0/16.0 GB');
    expect(formatRam(3500, 16000)).toBe('RAM: 3.4/15.6 GB');
    expect(formatProcs(214)).toBe('214 procs');
  });
});
