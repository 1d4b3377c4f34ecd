import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { ReferenceChain, nalUnits, type ChainVerdict } from './referenceChain';

import { START_CODE as START, slice, withSps } from '../../test/h264Units';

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

describe('ReferenceChain when the picture size changes', () => {
  let dir: string;
  const clip = (size: string) => {
    const file = path.join(dir, `${size}.h264`);
    execFileSync('ffmpeg', [
      '-y', '-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=30`, '-frames:v', '3',
      '-c:v', 'libx264', '-profile:v', 'baseline', '-tune', 'zerolatency',
      '-x264-params', 'keyint=30:min-keyint=30:scenecut=0:aud=1', '-f', 'h264', file,
    ]);
    return splitAtDelimiters(readFileSync(file));
  };

  beforeAll(() => {
    dir = mkdtempSync(path.join(tmpdir(), 'kelvane-x264-'));
  });
  afterAll(() => rmSync(dir, { recursive: true, force: true }));

  it('breaks at new parameter sets of another size that come without an IDR, and says why', () => {
    const small = clip('160x96');
    const large = clip('320x192');
    // The larger stream's parameter sets reach the viewer with a delta picture: its IDR was lost.
    const parameterSets = nalUnits(large[0]).filter((unit) => [7, 8].includes(unit[0] & 0x1f));
    const deltaWithNewSps = Uint8Array.from([...parameterSets.flatMap((unit) => [...START, ...unit]), ...large[1]]);
    const chain = new ReferenceChain();
    expect([chain.check(small[0]), chain.check(small[1]), chain.check(deltaWithNewSps)]).toEqual(['restart', 'intact', 'broken']);
    expect(chain.brokenBySize).toBe(true);
    expect([chain.check(large[2]), chain.brokenBySize]).toEqual(['broken', true]);
    expect([chain.check(large[0]), chain.brokenBySize]).toEqual(['restart', false]);
  });

  it('takes the same size sent again with a delta as no break', () => {
    const small = clip('160x96');
    const parameterSets = nalUnits(small[0]).filter((unit) => [7, 8].includes(unit[0] & 0x1f));
    const deltaWithSps = Uint8Array.from([...parameterSets.flatMap((unit) => [...START, ...unit]), ...small[1]]);
    const chain = new ReferenceChain();
    expect([chain.check(small[0]), chain.check(deltaWithSps), chain.brokenBySize]).toEqual(['restart', 'intact', false]);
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
