import { describe, expect, it } from 'vitest';

import { breakdown, largeAnonymousBySize } from './memoryBreakdown.mjs';

const map = (name, sizeKiB, pssKiB) => ({ name, sizeKiB, pssKiB, anonymousKiB: name === '' ? pssKiB : 0 });
const picture = { width: 1280, height: 720 };

describe('breakdown', () => {
  it.each([
    ['/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0.19.9', 4096, 'libraries (code and data)'],
    ['/usr/lib/x86_64-linux-gnu/libavcodec.so.59 (deleted)', 4096, 'libraries (code and data)'],
    ['/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf', 700, 'font files'],
    ['/usr/lib/x86_64-linux-gnu/libicudata.so.72.1', 30000, 'libraries (code and data)'],
    ['/home/u/.cache/gstreamer-1.0/registry.x86_64.bin', 900, 'other files (ICU data, caches)'],
    ['/memfd:WebKitSharedMemory (deleted)', 3800, 'shared memory (memfd/shm)'],
    ['/SYSV00000000 (deleted)', 3800, 'shared memory (memfd/shm)'],
    ['[heap]', 20000, 'malloc main heap ([heap])'],
    ['[stack]', 132, 'main stack'],
    // One I420 picture of 1280x720 with the decoder's padding: 1.5 bytes a pixel and a little more.
    ['', 1380, 'picture-sized I420 buffers (decoder)'],
    ['', 1500, 'picture-sized I420 buffers (decoder)'],
    // One RGBA surface: 4 bytes a pixel.
    ['', 3604, 'picture-sized RGBA surfaces (canvas, converted frames)'],
    ['', 8192, 'other anonymous, mappings of 1 MiB and more'],
    ['', 132, 'other anonymous, smaller mappings'],
  ])('names %s of %i KiB', (name, sizeKiB, piece) => {
    expect(breakdown([map(name, sizeKiB, 100)], picture)).toEqual([{ piece, pssMiB: 100 / 1024, mappings: 1 }]);
  });

  it('without a picture, picture-sized mappings are just anonymous memory', () => {
    expect(breakdown([map('', 3604, 2048)], null)[0].piece).toBe('other anonymous, mappings of 1 MiB and more');
  });

  it('adds up each piece, largest first, counting only mappings with resident pages', () => {
    const pieces = breakdown(
      [map('[heap]', 9000, 4096), map('', 3604, 3604), map('', 3604, 3604), map('', 3604, 0), map('/usr/lib/libz.so.1', 100, 1024)],
      picture,
    );
    expect(pieces).toEqual([
      { piece: 'picture-sized RGBA surfaces (canvas, converted frames)', pssMiB: 7208 / 1024, mappings: 2 },
      { piece: 'malloc main heap ([heap])', pssMiB: 4, mappings: 1 },
      { piece: 'libraries (code and data)', pssMiB: 1, mappings: 1 },
    ]);
  });
});

describe('largeAnonymousBySize', () => {
  it('groups anonymous mappings of 1 MiB and more by length, largest total first', () => {
    const groups = largeAnonymousBySize([
      map('', 3604, 3604), map('', 3604, 3500), map('', 65536, 9000), map('', 512, 512), map('[heap]', 20000, 20000), map('', 2048, 0),
    ]);
    expect(groups).toEqual([
      { sizeKiB: 65536, count: 1, pssMiB: 9000 / 1024 },
      { sizeKiB: 3604, count: 2, pssMiB: 7104 / 1024 },
    ]);
  });
});
