// The soak: the application's window (WebKitGTK on $DISPLAY, through WebKitWebDriver) in one
// session with the demo server for a given time, with a fault every --fault-every seconds, the
// kinds taking turns (soakFaults.mjs). Every --sample-every seconds it writes one CSV line: per
// process (the viewer, WebKit's web and network processes) PSS (shared pages split among the
// window's own processes only, ownPss.mjs; the kernel's PSS in all at the end), open descriptors, threads and
// processor use since the last line, PSS in all, the frames decoded per second, whether the
// picture moves, the session's status and the fault under way. At the end it prints the figures:
// growth after the settling time, peaks, each fault's recovery, and any process left running
// after the window closed (which it then ends).
//
//   node web/scripts/soak.mjs --csv FILE [--faults-csv FILE] [--minutes 60] [--fault-every 120]
//        [--sample-every 10] [--video 1280x720@30] [--summary FILE]
//        [--faults close,reset,silence,busy,size,clipboard,recording]   (the rotation; all by default)
//
// Exit status 1 when the session cannot be started, when a fault leaves the picture still after
// --patience seconds, or when a process outlives the window.

import { appendFileSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { findBinary, startDemoServer } from './backend.mjs';
import { ownPssMiB } from './ownPss.mjs';
import { openDescriptors, pssMiB, threadCount } from './processMemory.mjs';
import { cpuSeconds, descendants, isAlive } from './processTree.mjs';
import { FAULTS } from './soakFaults.mjs';
import { WebKitDriver, sleep } from './webkitDriver.mjs';
import { openDemoSessionInWindow } from './windowSession.mjs';

const { values: options } = parseArgs({
  options: {
    csv: { type: 'string' },
    'faults-csv': { type: 'string' },
    summary: { type: 'string' },
    minutes: { type: 'string', default: '60' },
    'fault-every': { type: 'string', default: '120' },
    'sample-every': { type: 'string', default: '10' },
    video: { type: 'string', default: '1280x720@30' },
    patience: { type: 'string', default: '60' },
    faults: { type: 'string', default: FAULTS.map((f) => f.id).join(',') },
  },
});
if (!options.csv) throw new Error('soak: --csv FILE is required');
const durationMs = Number(options.minutes) * 60_000;
const faultEveryMs = Number(options['fault-every']) * 1000;
const sampleEveryMs = Number(options['sample-every']) * 1000;
const patienceMs = Number(options.patience) * 1000;
const rotation = options.faults.split(',').map((id) => {
  const fault = FAULTS.find((f) => f.id === id.trim());
  if (!fault) throw new Error(`soak: unknown fault ${id} (${FAULTS.map((f) => f.id).join(', ')})`);
  return fault;
});
const [width, height] = options.video.split('@')[0].split('x').map(Number);
// Growth is measured from here on: the first 10 minutes settle (a third of a shorter run).
const settledAtS = Math.min(600, durationMs / 3000);
const KINDS = [
  { key: 'viewer', prefix: 'kelvane-viewer' },
  { key: 'web', prefix: 'WebKitWebProces' },
  { key: 'network', prefix: 'WebKitNetworkPr' },
];
const log = (line) => process.stderr.write(`soak: [${new Date().toISOString().slice(11, 19)}] ${line}\n`);

const READ_PAGE = `
  const view = document.querySelector('[data-testid="session-view"]');
  const m = window.__kelvaneSessionMetrics;
  return { status: view && view.getAttribute('data-status'), decoded: m ? m.decodedFrames : null };`;

const scratch = mkdtempSync(path.join(tmpdir(), 'kelvane-soak-'));
const downloads = path.join(scratch, 'downloads');
mkdirSync(downloads);
mkdirSync(path.join(scratch, 'config'));
// Recordings the page offers are saved where GLib's download directory points.
writeFileSync(path.join(scratch, 'config', 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloads}"\n`);

const demo = await startDemoServer({ agent: 'media', extraArgs: ['--test-control', '--video', options.video] });
let driver = null;
let exitStatus = 0;
const samples = [];
const faults = [];

function processesByKind() {
  const tree = descendants(driver.process.pid);
  return Object.fromEntries(KINDS.map(({ key, prefix }) => [key, tree.filter((p) => p.name.startsWith(prefix)).map((p) => p.pid)]));
}

/** Sum of a /proc figure over the processes of one kind (null when none is alive). */
const sumOf = (pids, read) => {
  const values = pids.map(read).filter((value) => value !== null);
  return values.length ? values.reduce((a, b) => a + b, 0) : null;
};

async function sampler(startedAt, until) {
  const header = ['t_s', ...KINDS.flatMap(({ key }) => [`${key}_pss_mib`, `${key}_fds`, `${key}_threads`, `${key}_cores`]),
    'all_pss_mib', 'decoded_fps', 'moving', 'fault', 'status', 'kernel_pss_all_mib'];
  writeFileSync(options.csv, header.join(',') + '\n');
  let last = { at: performance.now(), cpu: {}, decoded: null };
  while (performance.now() < until) {
    await sleep(Math.max(0, sampleEveryMs - ((performance.now() - startedAt) % sampleEveryMs)));
    const now = performance.now();
    const pids = processesByKind();
    const page = await driver.execute(READ_PAGE).catch(() => ({ status: 'page unreadable', decoded: null }));
    const row = { t: Math.round((now - startedAt) / 1000) };
    const cpu = {};
    // PSS among the window's own processes, so other programs on the machine do not move it.
    const own = ownPssMiB(KINDS.flatMap(({ key }) => pids[key]));
    for (const { key } of KINDS) {
      row[`${key}_pss`] = sumOf(pids[key], (pid) => (own ? own.get(pid) ?? null : pssMiB(pid)));
      row[`${key}_fds`] = sumOf(pids[key], openDescriptors);
      row[`${key}_threads`] = sumOf(pids[key], threadCount);
      for (const pid of pids[key]) cpu[pid] = cpuSeconds(pid);
      const used = pids[key].reduce((sum, pid) => sum + ((cpu[pid] ?? 0) - (last.cpu[pid] ?? cpu[pid] ?? 0)), 0);
      // The first line has no earlier one to measure from.
      row[`${key}_cores`] = samples.length === 0 ? null : used / ((now - last.at) / 1000);
    }
    row.all = KINDS.reduce((sum, { key }) => sum + (row[`${key}_pss`] ?? 0), 0);
    row.kernelAll = KINDS.reduce((sum, { key }) => sum + (sumOf(pids[key], pssMiB) ?? 0), 0);
    row.decodedFps = page.decoded !== null && last.decoded !== null ? Math.max(0, page.decoded - last.decoded) / ((now - last.at) / 1000) : null;
    row.moving = row.decodedFps === null ? null : row.decodedFps > 0;
    row.fault = faults.find((f) => f.endedAt === null)?.name ?? '';
    row.status = page.status ?? '';
    samples.push(row);
    const f1 = (v) => (v === null || v === undefined ? '' : typeof v === 'number' ? v.toFixed(2) : String(v));
    appendFileSync(options.csv, [row.t, ...KINDS.flatMap(({ key }) => [row[`${key}_pss`], row[`${key}_fds`], row[`${key}_threads`], row[`${key}_cores`]]),
      row.all, row.decodedFps, row.moving === null ? '' : row.moving ? 1 : 0, `"${row.fault}"`, `"${row.status.replace(/"/g, "'")}"`, row.kernelAll].map(f1).join(',') + '\n');
    last = { at: now, cpu, decoded: page.decoded };
  }
}

/** Waits until the page decodes new frames again after `since`; returns the seconds it took. */
async function pictureMovesAgain(since) {
  const first = await driver.execute(READ_PAGE).catch(() => null);
  let baseline = first?.decoded ?? null;
  for (;;) {
    await sleep(250);
    const page = await driver.execute(READ_PAGE).catch(() => null);
    // The counter restarts when the session screen sets up anew; any change is a new picture.
    if (page?.decoded !== null && page?.decoded !== undefined) {
      if (baseline !== null && page.decoded !== baseline && page.status === 'Receiving frames') return (performance.now() - since) / 1000;
      baseline ??= page.decoded;
    }
    if (performance.now() - since > patienceMs) return null;
  }
}

async function faultLoop(startedAt, until) {
  for (let index = 0; ; index++) {
    const at = startedAt + (index + 1) * faultEveryMs;
    if (at >= until) return;
    await sleep(at - performance.now());
    const fault = rotation[index % rotation.length];
    const record = { name: fault.name, t: Math.round((performance.now() - startedAt) / 1000), endedAt: null, note: '', recoveredS: null, error: null };
    faults.push(record);
    log(`fault ${index + 1}: ${fault.name}`);
    try {
      record.note = String((await fault.run({ driver, demo, size: { width, height }, downloads })) ?? '');
    } catch (error) {
      record.error = error instanceof Error ? error.message : String(error);
      log(`  the fault could not be made: ${record.error}`);
    }
    const endedAt = performance.now();
    record.endedAt = endedAt;
    record.recoveredS = await pictureMovesAgain(endedAt);
    log(`  picture ${record.recoveredS === null ? `still after ${options.patience} s` : `moves again ${record.recoveredS.toFixed(1)} s after the fault`}`);
    if (options['faults-csv']) {
      appendFileSync(options['faults-csv'], `${record.t},"${record.name}",${record.recoveredS?.toFixed(1) ?? ''},"${(record.error ?? record.note).replace(/"/g, "'")}"\n`);
    }
  }
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

/**
 * Growth and peaks of one column after the settling time. The web process's memory saws up and
 * down by 10 % with the JavaScript heap's collections (about once a minute), so growth compares
 * the median of the first samples after settling with the median of the last ones (5 minutes
 * each, a third of a shorter span), not two single samples.
 */
function trend(column) {
  const settled = samples.filter((s) => s.t >= settledAtS && s[column] !== null);
  if (settled.length === 0) return null;
  const span = Math.max(1, Math.min(Math.round(300_000 / sampleEveryMs), Math.floor(settled.length / 3)));
  const start = median(settled.slice(0, span).map((s) => s[column]));
  const end = median(settled.slice(-span).map((s) => s[column]));
  const peak = settled.reduce((best, s) => (s[column] > best[column] ? s : best));
  return { start, end, growth: start ? (end - start) / start : 0, peak: peak[column], peakAt: peak.t, peakOver: start ? (peak[column] - start) / start : 0 };
}

/** Ends the window; reports and ends whatever of its processes outlived it. */
async function stopWindow() {
  if (!driver) return [];
  const started = descendants(driver.process.pid);
  await driver.stop();
  for (let attempt = 0; attempt < 50 && started.some((p) => isAlive(p.pid)); attempt++) await sleep(100);
  const strays = started.filter((p) => isAlive(p.pid));
  for (const stray of strays) {
    try {
      process.kill(stray.pid, 'SIGTERM');
    } catch {
      // gone meanwhile
    }
  }
  return strays;
}

try {
  if (options['faults-csv']) writeFileSync(options['faults-csv'], 't_s,fault,recovered_after_s,note\n');
  driver = await WebKitDriver.start({
    ...process.env,
    XDG_DATA_HOME: path.join(scratch, 'data'),
    XDG_CACHE_HOME: path.join(scratch, 'cache'),
    XDG_CONFIG_HOME: path.join(scratch, 'config'),
    NO_COLOR: '1',
  });
  await driver.startSession(findBinary('viewer'), ['--automation']);
  await openDemoSessionInWindow(driver, { serverUrl: demo.url, username: 'demo', password: 'kelvane-demo' }, log);
  log(`session open at ${options.video}; ${options.minutes} min, a fault every ${options['fault-every']} s, a sample every ${options['sample-every']} s`);
  const startedAt = performance.now();
  const until = startedAt + durationMs;
  await Promise.all([sampler(startedAt, until), faultLoop(startedAt, until)]);
} catch (error) {
  log(`failed: ${error instanceof Error ? error.message : error}`);
  exitStatus = 1;
} finally {
  const strays = await stopWindow();
  await demo.stop();
  rmSync(scratch, { recursive: true, force: true });

  const lines = [`Soak of ${options.minutes} min at ${options.video}, a fault every ${options['fault-every']} s, ${samples.length} samples; from ${settledAtS} s on: the median of the first 5 minutes (a third of a shorter span) against that of the last, and the highest sample above the first median.`, ''];
  lines.push('| process | measure | after settling | at the end | growth | peak (at s, above the first) |', '|---|---|---|---|---|---|');
  for (const { key } of [...KINDS, { key: 'all' }]) {
    const measures = key === 'all' ? [['PSS MiB', 'all']] : [['PSS MiB', `${key}_pss`], ['descriptors', `${key}_fds`], ['threads', `${key}_threads`]];
    for (const [label, column] of measures) {
      const t = trend(column);
      if (!t) continue;
      const pct = (v) => `${v >= 0 ? '+' : ''}${(v * 100).toFixed(1)} %`;
      lines.push(`| ${key} | ${label} | ${t.start.toFixed(label === 'PSS MiB' ? 1 : 0)} | ${t.end.toFixed(label === 'PSS MiB' ? 1 : 0)} | ${pct(t.growth)} | ${t.peak.toFixed(label === 'PSS MiB' ? 1 : 0)} (${t.peakAt}, ${pct(t.peakOver)}) |`);
    }
  }
  const cores = KINDS.map(({ key }) => {
    const values = samples.map((s) => s[`${key}_cores`]).filter((v) => Number.isFinite(v));
    return `${key} ${values.length ? (values.reduce((a, b) => a + b, 0) / values.length).toFixed(2) : '–'}`;
  });
  lines.push('', `Processor, cores on average: ${cores.join(', ')}.`);
  const still = samples.filter((s) => s.moving === false);
  lines.push(`Samples with a still picture: ${still.length} of ${samples.length}${still.length ? ` (at ${still.map((s) => `${s.t} s${s.fault ? ` during ${s.fault}` : ''}`).join(', ')})` : ''}.`);
  lines.push('', '| at s | fault | picture moves again after | note |', '|---|---|---|---|');
  for (const f of faults) {
    lines.push(`| ${f.t} | ${f.name} | ${f.recoveredS === null ? '**not within ' + options.patience + ' s**' : f.recoveredS.toFixed(1) + ' s'} | ${f.error ? 'failed: ' + f.error : f.note} |`);
    if (f.recoveredS === null || f.error) exitStatus = 1;
  }
  lines.push('', strays.length
    ? `Left running after the window closed (ended now): ${strays.map((p) => `${p.name} (${p.pid})`).join(', ')}.`
    : 'Nothing of the window was left running after it closed.');
  if (strays.length) exitStatus = 1;
  const summary = lines.join('\n') + '\n';
  process.stdout.write(summary);
  if (options.summary) writeFileSync(options.summary, summary);
  process.exit(exitStatus);
}
