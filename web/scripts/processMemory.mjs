// Memory, descriptors and threads of one process, from /proc (Linux). Memory is proportional set
// size (PSS): a shared page counts in each process that maps it by its share, so the figures of
// the window's three processes add up to what they hold together (RSS would count every shared
// library once per process).

import { readFileSync, readdirSync } from 'node:fs';

/** PSS in MiB from /proc/PID/smaps_rollup, or null when the process is gone. */
export function pssMiB(pid) {
  try {
    const match = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return match ? Number(match[1]) / 1024 : null;
  } catch {
    return null;
  }
}

/** Open file descriptors, or null when the process is gone. */
export function openDescriptors(pid) {
  try {
    return readdirSync(`/proc/${pid}/fd`).length;
  } catch {
    return null;
  }
}

/** Threads, or null when the process is gone. */
export function threadCount(pid) {
  try {
    const match = readFileSync(`/proc/${pid}/status`, 'utf8').match(/^Threads:\s+(\d+)/m);
    return match ? Number(match[1]) : null;
  } catch {
    return null;
  }
}

/**
 * Every mapping of a process with its PSS in KiB: `name` is the path or the kernel's label
 * ("[heap]", "[stack]", "" for anonymous memory), `sizeKiB` the mapping's length.
 */
export function mappings(pid) {
  let text;
  try {
    text = readFileSync(`/proc/${pid}/smaps`, 'utf8');
  } catch {
    return null;
  }
  const found = [];
  let current = null;
  for (const line of text.split('\n')) {
    const header = line.match(/^([0-9a-f]+)-([0-9a-f]+) (\S{4}) \S+ \S+ \d+\s*(.*)$/);
    if (header) {
      current = {
        sizeKiB: (parseInt(header[2], 16) - parseInt(header[1], 16)) / 1024,
        permissions: header[3],
        name: header[4].trim(),
        pssKiB: 0,
        anonymousKiB: 0,
      };
      found.push(current);
      continue;
    }
    const field = line.match(/^(Pss|Anonymous):\s+(\d+) kB/);
    if (field && current) {
      if (field[1] === 'Pss') current.pssKiB = Number(field[2]);
      else current.anonymousKiB = Number(field[2]);
    }
  }
  return found;
}
