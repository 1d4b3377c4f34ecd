import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, expect, it } from 'vitest';

import { H264Continuity, nalUnits } from './h264Continuity';

// Ten 64×64 Baseline pictures from libx264: an IDR picture every fifth, each with an access
// unit delimiter, its parameter sets repeated before each IDR.
const stream = new Uint8Array(readFileSync(path.join(__dirname, 'fixtures/baseline-64x64.h264')));

function accessUnits(bytes: Uint8Array): Uint8Array[] {
  const starts: number[] = [];
  for (let i = 0; i + 4 < bytes.length; i++) {
    if (bytes[i] === 0 && bytes[i + 1] === 0 && bytes[i + 2] === 0 && bytes[i + 3] === 1 && (bytes[i + 4] & 0x1f) === 9) starts.push(i);
  }
  return starts.map((start, n) => bytes.subarray(start, starts[n + 1] ?? bytes.length));
}

const units = accessUnits(stream);
const isIdr = (unit: Uint8Array) => [...nalUnits(unit)].some((nal) => (nal[0] & 0x1f) === 5);

function run(indices: number[]): boolean[] {
  const continuity = new H264Continuity();
  return indices.map((i) => continuity.accept(units[i], isIdr(units[i])));
}

describe('H264Continuity on a real stream', () => {
  it('reads the fixture as ten pictures with IDR pictures at 0 and 5', () => {
    expect(units).toHaveLength(10);
    expect(units.map(isIdr)).toEqual([true, false, false, false, false, true, false, false, false, false]);
  });

  it('accepts every picture of an unbroken stream', () => {
    expect(run([0, 1, 2, 3, 4, 5, 6, 7, 8, 9])).toEqual(Array(10).fill(true));
  });

  it('refuses the deltas after a lost reference picture until the next IDR picture', () => {
    expect(run([0, 1, 3, 4, 5, 6])).toEqual([true, true, false, false, true, true]);
  });

  it('refuses the deltas that follow a lost IDR picture', () => {
    expect(run([0, 1, 2, 3, 4, 6, 7])).toEqual([true, true, true, true, true, false, false]);
  });

  it('takes a picture the sender marks as key as a new start', () => {
    const continuity = new H264Continuity();
    [0, 1].forEach((i) => continuity.accept(units[i]));
    expect(continuity.accept(units[3], true)).toBe(true);
    expect(continuity.accept(units[4])).toBe(true);
  });

  it('counts what it cannot read as intact', () => {
    const continuity = new H264Continuity();
    expect(continuity.accept(new Uint8Array([0, 0, 1, 0x41, 0xff]))).toBe(true); // a slice without any SPS
    expect(continuity.accept(new Uint8Array([0, 0, 1, 0x67]))).toBe(true); // a cut SPS
    expect(continuity.accept(new Uint8Array([1, 2, 3]))).toBe(true); // no start code at all
  });
});

// Hand-made parameter sets and slice headers for the rules the fixture does not reach.
class BitWriter {
  private bits: number[] = [];
  u(count: number, value: number) {
    for (let i = count - 1; i >= 0; i--) this.bits.push((value >> i) & 1);
    return this;
  }
  ue(value: number) {
    const code = value + 1;
    const length = Math.floor(Math.log2(code));
    return this.u(length, 0).u(length + 1, code);
  }
  bytes(header: number): number[] {
    const bits = [...this.bits, 1];
    while (bits.length % 8) bits.push(0);
    const out = [0, 0, 0, 1, header];
    for (let i = 0; i < bits.length; i += 8) out.push(bits.slice(i, i + 8).reduce((v, b) => v * 2 + b, 0));
    return out;
  }
}

const sps = (gaps: boolean) =>
  new BitWriter().u(8, 66).u(8, 0).u(8, 31).ue(0).ue(0 /* log2_max_frame_num 4 */).ue(2).ue(1).u(1, gaps ? 1 : 0).bytes(0x67);
const pps = () => new BitWriter().ue(0).ue(0).bytes(0x68);
const slice = (idr: boolean, frameNum: number, reference = true) =>
  new BitWriter().ue(0).ue(idr ? 7 : 5).ue(0).u(4, frameNum).bytes((reference ? 0x60 : 0) | (idr ? 5 : 1));
const unit = (...parts: number[][]) => Uint8Array.from(parts.flat());

describe('H264Continuity rules', () => {
  it('wraps frame_num at MaxFrameNum', () => {
    const continuity = new H264Continuity();
    expect(continuity.accept(unit(sps(false), pps(), slice(true, 0)))).toBe(true);
    const accepted = [];
    for (let n = 1; n <= 17; n++) accepted.push(continuity.accept(unit(slice(false, n % 16))));
    expect(accepted.every(Boolean)).toBe(true);
  });

  it('lets non-reference pictures share the next frame_num without advancing it', () => {
    const continuity = new H264Continuity();
    continuity.accept(unit(sps(false), pps(), slice(true, 0)));
    expect([slice(false, 1, false), slice(false, 1, false), slice(false, 1), slice(false, 2)].map((s) => continuity.accept(unit(s)))).toEqual([
      true,
      true,
      true,
      true,
    ]);
    // A lost non-reference picture loses nothing the next ones need.
    expect(continuity.accept(unit(slice(false, 3)))).toBe(true);
    expect(continuity.accept(unit(slice(false, 5)))).toBe(false);
  });

  it('checks nothing where the sequence allows gaps', () => {
    const continuity = new H264Continuity();
    continuity.accept(unit(sps(true), pps(), slice(true, 0)));
    expect(continuity.accept(unit(slice(false, 9)))).toBe(true);
  });
});
