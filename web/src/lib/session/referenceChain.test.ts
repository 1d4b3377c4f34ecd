import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { ReferenceChain, nalUnits, type ChainVerdict } from './referenceChain';

const bytes = (hex: string) => Uint8Array.from(hex.match(/../g)!, (pair) => parseInt(pair, 16));
const START = [0, 0, 0, 1];

// OpenH264's SPS of a Constrained Baseline stream: log2_max_frame_num = 15 (frame_num is 15 bits).
const SPS = bytes('6742c0288c8d403c0113f2a0');

/** A slice NAL unit whose header starts first_mb 0, slice_type 0 (P) or 2 (I), pps 0, frame_num. */
function slice({ idr = false, reference = true, frameNum }: { idr?: boolean; reference?: boolean; frameNum: number }) {
  const bits: number[] = [];
  const ue = (value: number) => {
    const code = (value + 1).toString(2);
    for (let i = 1; i < code.length; i++) bits.push(0);
    for (const digit of code) bits.push(Number(digit));
  };
  ue(0);
  ue(idr ? 2 : 0);
  ue(0);
  for (let i = 14; i >= 0; i--) bits.push((frameNum >> i) & 1);
  bits.push(1); // something after the header
  const body = new Uint8Array(Math.ceil(bits.length / 8) + 2).fill(0xff);
  body.fill(0, 0, Math.ceil(bits.length / 8));
  bits.forEach((bit, i) => (body[i >> 3] |= bit << (7 - (i & 7))));
  const header = (reference || idr ? 0x60 : 0x00) | (idr ? 5 : 1);
  return Uint8Array.from([...START, header, ...body]);
}

const withSps = (unit: Uint8Array) => Uint8Array.from([...START, ...SPS, ...unit]);

describe('ReferenceChain on built slices', () => {
  it.each<{ name: string; units: Uint8Array[]; verdicts: ChainVerdict[] }>([
    {
      name: 'an unbroken chain',
      units: [withSps(slice({ idr: true, frameNum: 0 })), slice({ frameNum: 1 }), slice({ frameNum: 2 }), slice({ frameNum: 3 })],
      verdicts: ['restart', 'intact', 'intact', 'intact'],
    },
    {
      name: 'a lost reference, until the next IDR',
      units: [withSps(slice({ idr: true, frameNum: 0 })), slice({ frameNum: 1 }), slice({ frameNum: 3 }), slice({ frameNum: 4 }), withSps(slice({ idr: true, frameNum: 0 })), slice({ frameNum: 1 })],
      verdicts: ['restart', 'intact', 'broken', 'broken', 'restart', 'intact'],
    },
    {
      name: 'a lost non-reference picture is no gap',
      units: [withSps(slice({ idr: true, frameNum: 0 })), slice({ frameNum: 1, reference: false }), slice({ frameNum: 1 }), slice({ frameNum: 2 })],
      verdicts: ['restart', 'intact', 'intact', 'intact'],
    },
    {
      name: 'deltas before any IDR',
      units: [slice({ frameNum: 7 }), withSps(slice({ frameNum: 8 }))],
      verdicts: ['intact', 'broken'],
    },
  ])('$name', ({ units, verdicts }) => {
    const chain = new ReferenceChain();
    expect(units.map((unit) => chain.check(unit))).toEqual(verdicts);
  });

  it('accepts frame_num wrapping from MaxFrameNum - 1 to 0', () => {
    const chain = new ReferenceChain();
    chain.check(withSps(slice({ idr: true, frameNum: 0 })));
    const verdicts: ChainVerdict[] = [];
    for (let n = 1; n <= 32768; n++) verdicts.push(chain.check(slice({ frameNum: n % 32768 })));
    expect(verdicts.every((verdict) => verdict === 'intact')).toBe(true);
  });

  it('counts the chain as broken after reset until an IDR', () => {
    const chain = new ReferenceChain();
    chain.check(withSps(slice({ idr: true, frameNum: 0 })));
    chain.reset();
    expect([chain.check(slice({ frameNum: 1 })), chain.check(withSps(slice({ idr: true, frameNum: 0 })))]).toEqual(['broken', 'restart']);
  });
});

describe('ReferenceChain on an x264 stream made by ffmpeg', () => {
  let dir: string;
  let accessUnits: Uint8Array[];

  beforeAll(() => {
    dir = mkdtempSync(path.join(tmpdir(), 'kelvane-x264-'));
    const file = path.join(dir, 'clip.h264');
    // As a user's agent with x264 makes it: Constrained Baseline, IDR every 30 frames, delimiters.
    execFileSync('ffmpeg', [
      '-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=160x96:rate=30', '-frames:v', '75',
      '-c:v', 'libx264', '-profile:v', 'baseline', '-tune', 'zerolatency',
      '-x264-params', 'keyint=30:min-keyint=30:scenecut=0:aud=1', '-f', 'h264', file,
    ]);
    accessUnits = splitAtDelimiters(readFileSync(file));
  });

  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it('passes the whole stream', () => {
    expect(accessUnits).toHaveLength(75);
    const chain = new ReferenceChain();
    const verdicts = accessUnits.map((unit) => chain.check(unit));
    expect(verdicts.filter((v) => v === 'restart')).toHaveLength(3);
    expect(verdicts.filter((v) => v === 'broken')).toHaveLength(0);
  });

  it('notices a dropped picture and is whole again from the next IDR', () => {
    const chain = new ReferenceChain();
    const dropped = accessUnits.filter((_, i) => i !== 10);
    const verdicts = dropped.map((unit) => chain.check(unit));
    expect(verdicts.slice(0, 10).every((v) => v !== 'broken')).toBe(true);
    expect(verdicts.slice(10, 29).every((v) => v === 'broken')).toBe(true); // frames 11..29
    expect(verdicts[29]).toBe('restart'); // frame 30, the next IDR
    expect(verdicts.slice(30).every((v) => v !== 'broken')).toBe(true);
  });
});

/** Access units of an Annex B stream, each starting at its access unit delimiter (type 9). */
function splitAtDelimiters(stream: Uint8Array): Uint8Array[] {
  const units = nalUnits(stream);
  const accessUnits: number[][] = [];
  for (const unit of units) {
    if ((unit[0] & 0x1f) === 9 || accessUnits.length === 0) accessUnits.push([]);
    accessUnits[accessUnits.length - 1].push(...START, ...unit);
  }
  return accessUnits.map((unit) => Uint8Array.from(unit));
}
