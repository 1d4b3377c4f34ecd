import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { afterEach, describe, expect, it } from 'vitest';

import { ownPssMiB } from './ownPss.mjs';

// The resident set as the kernel finds it walking the page tables.
const rssMiB = (pid) => Number(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Rss:\s+(\d+) kB/m)[1]) / 1024;
// Page frame numbers are shown to root only; elsewhere ownPssMiB says it cannot tell.
const root = process.getuid?.() === 0;

const children = [];
afterEach(() => {
  for (const child of children.splice(0)) child.kill('SIGKILL');
});

/** An idle node process (idle, so its pages stay put while they are read). */
async function startIdleNode() {
  const child = spawn(process.execPath, ['-e', 'process.stdout.write("up"); setInterval(() => {}, 1000)'], { stdio: ['ignore', 'pipe', 'inherit'] });
  children.push(child);
  await new Promise((resolve) => child.stdout.once('data', resolve));
  return child.pid;
}

describe.runIf(root)('ownPssMiB as root', () => {
  it('counts every resident page of a process alone in full: its resident set', async () => {
    const pid = await startIdleNode();
    const figure = ownPssMiB([pid]).get(pid);
    expect(Math.abs(figure - rssMiB(pid)) / rssMiB(pid)).toBeLessThan(0.02);
  });

  it('splits the pages two processes share between them, and only between them', async () => {
    const first = await startIdleNode();
    const second = await startIdleNode();
    const alone = ownPssMiB([second]).get(second);
    const together = ownPssMiB([first, second]);
    const total = together.get(first) + together.get(second);
    // Node's code is shared: the pair holds less than their resident sets added up, each one's
    // share is less than what it holds alone, and nothing is lost in the split.
    expect(total).toBeLessThan(rssMiB(first) + rssMiB(second) - 5);
    expect(together.get(second)).toBeLessThan(alone - 5);
    expect(total).toBeGreaterThan(Math.max(rssMiB(first), alone) * 0.98);
  });
});

describe.runIf(!root)('ownPssMiB without root', () => {
  it('says it cannot tell instead of giving a wrong figure', async () => {
    const pid = await startIdleNode();
    expect(ownPssMiB([pid])).toBeNull();
  });
});
