// What a process's memory is made of, from its mappings (processMemory.mjs `mappings`), named by
// what the mappings are: files (libraries, fonts, data), shared memory between WebKit's processes,
// the main malloc heap, stacks, and anonymous memory, which is split by size: a mapping of one
// decoded picture (I420, 1.5 bytes a pixel, with the decoder's padding) or of one RGBA surface of
// the picture's size (4 bytes a pixel) stands out by its length, since glibc gives every
// allocation above its mmap threshold a mapping of its own. What is left of the anonymous memory
// is the JavaScript heap, WebKit's own allocator, malloc arenas of other threads and thread stacks.

const within = (value, low, high) => value >= low && value <= high;

/**
 * @param {Array<{ name: string, sizeKiB: number, pssKiB: number, anonymousKiB: number }>} maps
 * @param {{ width: number, height: number } | null} picture the session's picture size, if any
 * @returns {Array<{ piece: string, pssMiB: number, mappings: number }>} largest first
 */
export function breakdown(maps, picture) {
  const pixelsKiB = picture ? (picture.width * picture.height) / 1024 : 0;
  const pieces = new Map();
  const add = (piece, map) => {
    const entry = pieces.get(piece) ?? { piece, pssKiB: 0, mappings: 0 };
    entry.pssKiB += map.pssKiB;
    entry.mappings += map.pssKiB > 0 ? 1 : 0;
    pieces.set(piece, entry);
  };
  for (const map of maps) {
    const name = map.name;
    if (name.includes('memfd:') || name.startsWith('/dev/shm') || name.startsWith('/SYSV')) add('shared memory (memfd/shm)', map);
    else if (/\.so([.\d]*)?( \(deleted\))?$/.test(name)) add('libraries (code and data)', map);
    else if (/\.(ttf|otf|ttc|pfb|woff2?)$/i.test(name) || name.includes('/fonts/')) add('font files', map);
    else if (name.startsWith('/')) add('other files (ICU data, caches)', map);
    else if (name === '[heap]') add('malloc main heap ([heap])', map);
    else if (name.startsWith('[stack')) add('main stack', map);
    else if (name.startsWith('[')) add(`kernel (${name})`, map);
    else if (pixelsKiB > 0 && within(map.sizeKiB, 1.5 * pixelsKiB, 1.5 * pixelsKiB * 1.25 + 64))
      add('picture-sized I420 buffers (decoder)', map);
    else if (pixelsKiB > 0 && within(map.sizeKiB, 4 * pixelsKiB, 4 * pixelsKiB * 1.1 + 64))
      add('picture-sized RGBA surfaces (canvas, converted frames)', map);
    else if (map.sizeKiB >= 1024) add('other anonymous, mappings of 1 MiB and more', map);
    else add('other anonymous, smaller mappings', map);
  }
  return [...pieces.values()]
    .map(({ piece, pssKiB, mappings }) => ({ piece, pssMiB: pssKiB / 1024, mappings }))
    .sort((a, b) => b.pssMiB - a.pssMiB);
}

/** The anonymous mappings of 1 MiB and more, by length: the length in KiB, how many, their PSS. */
export function largeAnonymousBySize(maps) {
  const bySize = new Map();
  for (const map of maps) {
    if (map.name !== '' || map.sizeKiB < 1024 || map.pssKiB === 0) continue;
    const entry = bySize.get(map.sizeKiB) ?? { sizeKiB: map.sizeKiB, count: 0, pssMiB: 0 };
    entry.count += 1;
    entry.pssMiB += map.pssKiB / 1024;
    bySize.set(map.sizeKiB, entry);
  }
  return [...bySize.values()].sort((a, b) => b.pssMiB - a.pssMiB);
}
