import { afterEach, describe, expect, it } from 'vitest';

import { applyLanguage, type Language } from '../../i18n';
import { formatDecode, formatWaits } from './connectionQuality';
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

describe('figures in the page language', () => {
  afterEach(() => applyLanguage('en'));

  // English keeps "1 frames"; French counts 0 as one.
  it.each<[Language, number, string, string]>([
    ['en', 0, '0 waits', '0 frames'],
    ['en', 1, '1 wait', '1 frames'],
    ['en', 2, '2 waits', '2 frames'],
    ['de', 0, '0× gewartet', '0 Bilder'],
    ['de', 1, '1× gewartet', '1 Bild'],
    ['fr', 0, '0 attente', '0 image'],
    ['fr', 1, '1 attente', '1 image'],
    ['fr', 2, '2 attentes', '2 images'],
  ])('in %s %i reads "%s" and "%s"', (language, count, waits, frames) => {
    applyLanguage(language);
    expect([formatWaits(count), formatFrames(count)]).toEqual([waits, frames]);
  });

  // Rounded as toFixed rounds (0.15 is just under it in binary), never grouped.
  it.each<[Language, number, number, string, string]>([
    ['en', 150, 0.15, '0.1 Mbps', 'decode 0.1 ms'],
    ['de', 150, 0.15, '0,1 Mbit/s', 'Dekodierung 0,1 ms'],
    ['en', 12_345_678, 1234.56, '12345.7 Mbps', 'decode 1234.6 ms'],
    ['de', 12_345_678, 1234.56, '12345,7 Mbit/s', 'Dekodierung 1234,6 ms'],
    ['fr', 12_345_678, 1234.56, '12345,7 Mbit/s', 'décodage 1234,6 ms'],
  ])('in %s %i kbit/s and %s ms read "%s" and "%s"', (language, kbps, decodeMs, rate, decode) => {
    applyLanguage(language);
    expect([formatMbps(kbps), formatDecode(decodeMs)]).toEqual([rate, decode]);
  });
});
