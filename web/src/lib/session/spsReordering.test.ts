import { describe, expect, it } from 'vitest';

import { declareNoReordering, parseSps } from './spsReordering';

const bytes = (hex: string) => Uint8Array.from(hex.match(/../g)!, (pair) => parseInt(pair, 16));
const START = '00000001';

// SPS of a 1920x1080 Constrained Baseline stream (level 4.0, one reference frame) from OpenH264:
// with its own VUI and restriction, with the VUI removed, and with a VUI (full range, timing)
// that has no restriction; the last one holds emulation prevention bytes.
const SPS_WITH_RESTRICTION = '6742c0288c8d403c0113f2c03c2211a8';
const SPS_WITHOUT_VUI = '6742c0288c8d403c0113f2a0';
const SPS_VUI_WITHOUT_RESTRICTION = '6742c0288c8d403c0113f2cd90000003001000000303c040';
const PPS = '68ce3c80';
const IDR_SLICE = '65b8000c0000000300ff';

const firstSps = (accessUnit: Uint8Array) => {
  const text = Array.from(accessUnit, (b) => b.toString(16).padStart(2, '0')).join('');
  const sps = text.split(START).find((unit) => unit.startsWith('67'))!;
  return parseSps(bytes(sps));
};

describe('declareNoReordering', () => {
  it.each([
    ['without a VUI', SPS_WITHOUT_VUI, false],
    ['with a VUI but no bitstream restriction', SPS_VUI_WITHOUT_RESTRICTION, true],
  ])('adds "no reordering" to a Baseline SPS %s and keeps everything else', (_name, sps, vuiBefore) => {
    const before = parseSps(bytes(sps));
    expect(before.vuiPresent).toBe(vuiBefore);
    expect(before.bitstreamRestriction).toBe(false);

    const accessUnit = bytes(START + sps + START + PPS + START + IDR_SLICE);
    const out = declareNoReordering(accessUnit);
    const after = firstSps(out);
    expect(after).toEqual({
      ...before,
      vuiPresent: true,
      bitstreamRestriction: true,
      maxNumReorderFrames: 0,
      maxDecFrameBuffering: 1,
    });
    // The PPS and the picture itself are carried over byte for byte.
    const tail = START + PPS + START + IDR_SLICE;
    expect(Array.from(out.subarray(out.length - tail.length / 2))).toEqual(Array.from(bytes(tail)));
  });

  it('keeps the same VUI fields when it appends the restriction to an existing VUI', () => {
    const out = declareNoReordering(bytes(START + SPS_VUI_WITHOUT_RESTRICTION + START + IDR_SLICE));
    const sps = Array.from(out.subarray(4, out.length - 4 - IDR_SLICE.length / 2));
    // Everything up to the restriction flag is unchanged, emulation prevention included.
    expect(sps.slice(0, 20)).toEqual(Array.from(bytes(SPS_VUI_WITHOUT_RESTRICTION)).slice(0, 20));
    for (let i = 2; i < sps.length; i++) {
      if (sps[i - 2] === 0 && sps[i - 1] === 0) expect(sps[i]).toBeGreaterThan(2);
    }
  });

  it.each([
    ['an SPS that already declares its reordering', START + SPS_WITH_RESTRICTION + START + PPS + START + IDR_SLICE],
    ['a High profile SPS', START + '6764' + SPS_WITHOUT_VUI.slice(4) + START + IDR_SLICE],
    ['a delta picture without parameter sets', START + '41e0' + '00ff'],
    ['an SPS cut short', START + SPS_WITHOUT_VUI.slice(0, 10)],
    ['bytes without a start code', '0102030405'],
  ])('returns %s unchanged, as the same array', (_name, hex) => {
    const input = bytes(hex);
    expect(declareNoReordering(input)).toBe(input);
  });

  it('gives the same answer for a repeated SPS (every key frame carries one)', () => {
    const first = declareNoReordering(bytes(START + SPS_WITHOUT_VUI + START + IDR_SLICE));
    const again = declareNoReordering(bytes(START + SPS_WITHOUT_VUI + START + IDR_SLICE));
    expect(Array.from(again)).toEqual(Array.from(first));
    expect(firstSps(again).maxNumReorderFrames).toBe(0);
  });
});
