// PSS among a group of processes only: each resident page counts in every process of the group
// that maps it by 1/n, n being how many of the group's processes map it (from their page maps).
// The kernel's own PSS splits a shared page among every process on the machine that maps it, so
// there the window's figure drops whenever another WebKit program runs beside it (another
// engineer's tests share the libraries' pages); this one is what the group would hold alone.
// Reading page frame numbers needs root (CAP_SYS_ADMIN); without it, null.

import { closeSync, openSync, readSync, readFileSync } from 'node:fs';

const PAGE_BYTES = 4096;
const PRESENT = 1n << 63n;
const PFN_MASK = (1n << 55n) - 1n;
const CHUNK_PAGES = 65536;

/** The address ranges of a process's mappings that have resident pages. */
function residentRanges(pid) {
  const ranges = [];
  let current = null;
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const header = line.match(/^([0-9a-f]+)-([0-9a-f]+) /);
    if (header) {
      current = { start: BigInt('0x' + header[1]), end: BigInt('0x' + header[2]) };
      continue;
    }
    const rss = line.match(/^Rss:\s+(\d+) kB/);
    if (rss && current && Number(rss[1]) > 0) ranges.push(current);
  }
  return ranges;
}

/** The page frame numbers of a process's resident pages (one entry per mapped page). */
function residentFrames(pid) {
  const frames = [];
  const fd = openSync(`/proc/${pid}/pagemap`, 'r');
  try {
    const buffer = Buffer.alloc(CHUNK_PAGES * 8);
    for (const { start, end } of residentRanges(pid)) {
      for (let page = start / 4096n; page < end / 4096n; page += BigInt(CHUNK_PAGES)) {
        const count = Number(end / 4096n - page < BigInt(CHUNK_PAGES) ? end / 4096n - page : BigInt(CHUNK_PAGES));
        const read = readSync(fd, buffer, 0, count * 8, Number(page * 8n));
        for (let i = 0; i < read / 8; i++) {
          const entry = buffer.readBigUInt64LE(i * 8);
          if ((entry & PRESENT) !== 0n) frames.push(entry & PFN_MASK);
        }
      }
    }
  } finally {
    closeSync(fd);
  }
  return frames;
}

/**
 * PSS in MiB of each process of the group among the group alone, by pid; null when the page
 * frames cannot be read (not root) or a process is gone.
 * @param {number[]} pids
 * @returns {Map<number, number> | null}
 */
export function ownPssMiB(pids) {
  let framesByPid;
  try {
    framesByPid = new Map(pids.map((pid) => [pid, residentFrames(pid)]));
  } catch {
    return null;
  }
  // Without the right to see frame numbers the kernel reports them all as 0.
  const all = [...framesByPid.values()];
  if (all.some((frames) => frames.length > 0 && frames.every((frame) => frame === 0n))) return null;
  const mappers = new Map();
  for (const frames of all) for (const frame of frames) mappers.set(frame, (mappers.get(frame) ?? 0) + 1);
  const result = new Map();
  for (const [pid, frames] of framesByPid) {
    let pages = 0;
    for (const frame of frames) pages += 1 / mappers.get(frame);
    result.set(pid, (pages * PAGE_BYTES) / (1024 * 1024));
  }
  return result;
}
