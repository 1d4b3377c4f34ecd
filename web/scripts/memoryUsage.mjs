// Memory of the application's window beside its floor, as PSS per process (the window's own
// process, WebKit's web process, WebKit's network process) and in all. PSS here splits a shared
// page only among the window's own processes (ownPss.mjs), so other WebKit programs running on
// the machine at the same time do not lower it; the kernel's PSS in all is given beside it. The floor is a bare
// WebKitGTK window showing a small static page (bench/memory_floor.c, built by bench/memory.sh);
// then the viewer's window (driven through WebKitWebDriver on $DISPLAY) at its sign-in screen, at
// the machine list, and in a session with the demo server at each picture size. Each state is
// left to settle, then sampled a few times; the figures are medians. For a session, the web
// process's memory is also broken down by what its mappings are (memoryBreakdown.mjs).
//
//   node web/scripts/memoryUsage.mjs --floor PATH [--viewers label=PATH,label=PATH]
//        [--sizes 640x360,1280x720,1920x1080] [--fps 30] [--settle 20] [--samples 5]
//        [--interval 2] [--rounds 1] [--spell 1920x1080] [--out results.md]
//
// --viewers compares builds side by side in one run (e.g. before=build-before/...,after=build/...),
// one after the other in every round; by default the viewer that backend.mjs finds. An entry may
// add settings of the window's environment: label=PATH+NAME=VALUE+NAME=VALUE. --spell WxH adds a
// state to every session: the picture at WxH for 20 s, then back to the session's size (what a
// larger picture leaves behind). A report,
// not a test: it fails only when a window or a session cannot be started.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { findBinary, startDemoServer, stopProcess } from './backend.mjs';
import { breakdown, largeAnonymousBySize } from './memoryBreakdown.mjs';
import { mappings, pssMiB } from './processMemory.mjs';
import { ownPssMiB } from './ownPss.mjs';
import { cpuSeconds, descendants } from './processTree.mjs';
import { WebKitDriver, sleep } from './webkitDriver.mjs';
import { connectToDemoDesktop, signIn, waitForSignIn } from './windowSession.mjs';

const DEMO_USER = { username: 'demo', password: 'kelvane-demo' };
const KINDS = ['viewer', 'web', 'network'];

const { values: options } = parseArgs({
  options: {
    floor: { type: 'string' },
    viewers: { type: 'string' },
    sizes: { type: 'string', default: '640x360,1280x720,1920x1080' },
    fps: { type: 'string', default: '30' },
    settle: { type: 'string', default: '20' },
    samples: { type: 'string', default: '5' },
    interval: { type: 'string', default: '2' },
    rounds: { type: 'string', default: '1' },
    spell: { type: 'string' },
    out: { type: 'string' },
  },
});
if (!options.floor) throw new Error('memory: --floor PATH (the bare web view program) is required');
const list = (text) => text.split(',').map((item) => item.trim()).filter(Boolean);
const viewers = options.viewers
  ? list(options.viewers).map((entry) => {
      // label=PATH, optionally followed by +NAME=VALUE settings of the window's environment.
      const [first, ...settings] = entry.split('+');
      const [label, binary] = first.includes('=') ? first.split('=') : [path.basename(first), first];
      const env = Object.fromEntries(settings.map((setting) => [setting.slice(0, setting.indexOf('=')), setting.slice(setting.indexOf('=') + 1)]));
      return { label, binary: path.resolve(binary), env };
    })
  : [{ label: 'viewer', binary: findBinary('viewer'), env: {} }];
const settleMs = Number(options.settle) * 1000;
const samples = Number(options.samples);
const intervalMs = Number(options.interval) * 1000;
const progress = (line) => process.stderr.write(`memory: ${line}\n`);

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

/** The window's processes by kind: `own` is the process that made the window. */
function processesOf(own, treeRoot) {
  const tree = descendants(treeRoot);
  const named = (prefix) => tree.filter((p) => p.name.startsWith(prefix)).map((p) => p.pid);
  return { viewer: own(tree), web: named('WebKitWebProces'), network: named('WebKitNetworkPr') };
}

/** Median PSS of each kind and of all, over `samples` samples `intervalMs` apart. */
async function samplePss(processes) {
  const taken = [];
  for (let i = 0; i < samples; i++) {
    if (i > 0) await sleep(intervalMs);
    const found = processes();
    const own = ownPssMiB(KINDS.flatMap((kind) => found[kind]));
    if (own === null) throw new Error('memory: cannot read page frame numbers (/proc/PID/pagemap needs root)');
    const sample = Object.fromEntries(
      KINDS.map((kind) => [kind, found[kind].reduce((sum, pid) => sum + (own.get(pid) ?? 0), 0)]),
    );
    sample.all = KINDS.reduce((sum, kind) => sum + sample[kind], 0);
    sample.kernelAll = KINDS.reduce((sum, kind) => sum + found[kind].reduce((s, pid) => s + (pssMiB(pid) ?? 0), 0), 0);
    taken.push(sample);
  }
  return Object.fromEntries([...KINDS, 'all', 'kernelAll'].map((kind) => [kind, median(taken.map((s) => s[kind]))]));
}

function privateHomes() {
  const home = mkdtempSync(path.join(tmpdir(), 'kelvane-memory-'));
  return {
    home,
    env: { ...process.env, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'), NO_COLOR: '1' },
  };
}

async function measureFloor() {
  const { home, env } = privateHomes();
  const child = spawn(options.floor, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('the floor program did not load its page in 20 s')), 20000);
      child.stdout.setEncoding('utf8').on('data', (chunk) => {
        if (chunk.includes('page loaded')) {
          clearTimeout(timer);
          resolve();
        }
      });
      child.once('exit', (code) => reject(new Error(`the floor program ended (status ${code})`)));
    });
    await sleep(settleMs);
    return await samplePss(() => processesOf(() => [child.pid], child.pid));
  } finally {
    await stopProcess(child);
    rmSync(home, { recursive: true, force: true });
  }
}

const READ_DECODED = `const m = window.__kelvaneSessionMetrics; return m ? m.decodedFrames : null;`;

/**
 * One window of `viewer` against a demo server sending `video` (WxH@fps); `visit` drives it and
 * takes the samples it wants through `sample(label, picture)`.
 */
async function withWindow(viewer, video, visit) {
  const demo = await startDemoServer({ agent: 'media', extraArgs: ['--test-control', '--video', video] });
  const { home, env } = privateHomes();
  let driver;
  try {
    driver = await WebKitDriver.start({ ...env, ...viewer.env });
    await driver.startSession(viewer.binary, ['--automation']);
    const processes = () => processesOf((tree) => tree.filter((p) => p.name.startsWith('kelvane-viewer')).map((p) => p.pid), driver.process.pid);
    const sample = async (picture) => {
      await sleep(settleMs);
      const decodedBefore = picture ? await driver.execute(READ_DECODED) : null;
      const webCpu = () => processes().web.reduce((sum, pid) => sum + (cpuSeconds(pid) ?? 0), 0);
      const cpuBefore = webCpu();
      const started = performance.now();
      const pss = await samplePss(processes);
      const seconds = (performance.now() - started) / 1000;
      // The web process's processor use while sampling: a cut that costs processor time shows here.
      const webCores = (webCpu() - cpuBefore) / seconds;
      const decodedFps = picture ? ((await driver.execute(READ_DECODED)) - decodedBefore) / seconds : null;
      const web = processes().web[0];
      const pieces = picture && web ? breakdown(mappings(web) ?? [], picture) : null;
      const large = picture && web ? largeAnonymousBySize(mappings(web) ?? []) : null;
      return { ...pss, decodedFps, webCores, pieces, large };
    };
    return await visit(driver, demo, sample);
  } finally {
    await driver?.stop();
    await demo.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

/** The demo agent's picture size, through its test control. */
async function videoSize(demo, width, height) {
  const response = await fetch(`${demo.url}/test/agent/video`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ width, height }),
  });
  if (!response.ok) throw new Error(`memory: /test/agent/video: ${response.status} ${await response.text()}`);
}

async function measureViewer(viewer) {
  const rows = [];
  const sizes = list(options.sizes);
  for (const [index, size] of sizes.entries()) {
    const [width, height] = size.split('x').map(Number);
    await withWindow(viewer, `${size}@${options.fps}`, async (driver, demo, sample) => {
      await waitForSignIn(driver);
      if (index === 0) {
        progress(`${viewer.label}: sign-in screen`);
        rows.push({ state: 'sign-in screen', ...(await sample(null)) });
      }
      await signIn(driver, { serverUrl: demo.url, ...DEMO_USER });
      if (index === 0) {
        progress(`${viewer.label}: machine list`);
        rows.push({ state: 'machine list', ...(await sample(null)) });
      }
      await connectToDemoDesktop(driver);
      progress(`${viewer.label}: session ${size}@${options.fps}`);
      rows.push({ state: `session ${size}@${options.fps}`, ...(await sample({ width, height })) });
      if (options.spell) {
        const [spellWidth, spellHeight] = options.spell.split('x').map(Number);
        progress(`${viewer.label}: session ${size} after ${options.spell} for 20 s`);
        await videoSize(demo, spellWidth, spellHeight);
        await sleep(20_000);
        await videoSize(demo, width, height);
        rows.push({ state: `session ${size}@${options.fps} after ${options.spell}`, ...(await sample({ width, height })) });
      }
    });
  }
  return rows;
}

const floors = [];
const results = viewers.map((viewer) => ({ viewer, rounds: [] }));
for (let round = 0; round < Number(options.rounds); round++) {
  progress(`round ${round + 1}: floor`);
  floors.push(await measureFloor());
  for (const result of results) result.rounds.push(await measureViewer(result.viewer));
}

// Medians over the rounds, state by state.
const floor = Object.fromEntries([...KINDS, 'all', 'kernelAll'].map((kind) => [kind, median(floors.map((f) => f[kind]))]));
const f0 = (value) => (Number.isFinite(value) ? value.toFixed(0) : '–');
const lines = [
  `Settle ${options.settle} s, then ${samples} samples ${options.interval} s apart; medians (of ${options.rounds} round(s)). PSS in MiB.`,
  '',
  '| build | what | viewer process | web process | network process | all | above the floor | kernel PSS, all | decoded fps | web process cores |',
  '|---|---|---|---|---|---|---|---|---|---|',
  `| – | bare web view, small static page: the floor | ${f0(floor.viewer)} | ${f0(floor.web)} | ${f0(floor.network)} | **${f0(floor.all)}** | – | ${f0(floor.kernelAll)} | – | – |`,
];
for (const { viewer, rounds } of results) {
  for (const [index, first] of rounds[0].entries()) {
    const of = (kind) => median(rounds.map((rows) => rows[index][kind]));
    const fps = first.decodedFps === null ? '–' : median(rounds.map((rows) => rows[index].decodedFps)).toFixed(1);
    const cores = median(rounds.map((rows) => rows[index].webCores)).toFixed(2);
    lines.push(
      `| ${viewer.label} | ${first.state} | ${f0(of('viewer'))} | ${f0(of('web'))} | ${f0(of('network'))} | **${f0(of('all'))}** | +${f0(of('all') - floor.all)} | ${f0(of('kernelAll'))} | ${fps} | ${cores} |`,
    );
  }
}
// The web process in each session, by piece (last round).
for (const { viewer, rounds } of results) {
  for (const row of rounds.at(-1).filter((r) => r.pieces)) {
    lines.push('', `Web process, ${viewer.label}, ${row.state}: ${f0(row.web)} MiB`, '');
    lines.push('| piece | PSS MiB | mappings |', '|---|---|---|');
    for (const piece of row.pieces.filter((p) => p.pssMiB >= 0.5)) lines.push(`| ${piece.piece} | ${piece.pssMiB.toFixed(1)} | ${piece.mappings} |`);
    const large = row.large.slice(0, 8).map((l) => `${l.count} × ${(l.sizeKiB / 1024).toFixed(2)} MiB (${l.pssMiB.toFixed(1)})`);
    lines.push('', `Largest anonymous mappings by length (count × length (PSS MiB)): ${large.join(', ') || 'none'}`);
  }
}
const report = lines.join('\n') + '\n';
process.stdout.write(report);
if (options.out) writeFileSync(options.out, report);
