// Decode latency in the page: per video frame, the time from the demo agent's send stamp to the
// VideoDecoder's output (and from decode() to output, the decoder's own share), the frame rates
// that arrive and are decoded, frames lost on the way, and the CPU and resident memory of the
// processes involved. In the application's window (WebKitGTK, driven through WebKitWebDriver on
// $DISPLAY) on both of its picture paths — `native` (the window decodes and paints the picture
// itself; agent→painted is taken where the widget paints) and `webkit` (the page decodes and
// draws) — and in Chromium (the page beside `kelvane-viewer --headless --dev-bridge`).
//
//   node web/scripts/decodeLatency.mjs [--browsers native,webkit,chromium] [--sizes 1280x720,1920x1080]
//        [--fps 30,60,still,quiet] [--warmup 3] [--seconds 15] [--profile] [--out results.md]
//        [--video-file stream.h264]
//
// `native-rec` in --browsers: the native path while the window records the session into a file
// (started after the warm-up, stopped after the window; the file read back with ffprobe, and the
// viewer's memory before and after). On the native path the window's sound is reported too: its
// agent stamp → handed to the sound server per message (the demo agent keeps its send times).
//
// `still` in --fps: the agent starts at 30 fps, then is told to send no new pictures (a remote
// screen where nothing changes; its sound goes on). `quiet`: the same, and the agent sends no
// sound either (a machine that shows and plays nothing new). --profile samples the web process
// (WebKit's, or Chromium's renderer) with `perf record -e cpu-clock` during the window and lists
// where its time went, by library.
//
// Binaries as in backend.mjs (KV_BUILD_DIR, KV_VIEWER_BIN, KV_DEMO_SERVER_BIN); the page from
// web/dist for Chromium, and for the window the page embedded in the viewer when it was last
// built (bench/decode_latency.sh without --no-build builds both). KV_ECHO_DEMO=1 passes the demo
// server's log through (its agent logs the frames it dropped itself). A report, not a test: it
// fails only when a session cannot be started.

import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

import { findBinary, startDemoServer, startDevBridge } from './backend.mjs';
import { cpuSeconds, descendants, residentMiB } from './processTree.mjs';
import { startStaticServer } from './staticServer.mjs';
import { WebKitDriver, sleep } from './webkitDriver.mjs';
import { openDemoSessionInWindow } from './windowSession.mjs';

const DEMO_USER = { username: 'demo', password: 'kelvane-demo' };
const distDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../dist');

const { values: options } = parseArgs({
  options: {
    browsers: { type: 'string', default: 'native,webkit,chromium' },
    sizes: { type: 'string', default: '1280x720,1920x1080' },
    fps: { type: 'string', default: '30,60' },
    warmup: { type: 'string', default: '3' },
    seconds: { type: 'string', default: '15' },
    profile: { type: 'boolean', default: false },
    out: { type: 'string' },
    // An H.264 Annex B file the agent sends in a loop instead of its own picture (a stream made by
    // another encoder, or a size the agent cannot encode live); its size must match --sizes.
    'video-file': { type: 'string' },
  },
});
const demoArgs = (video) => [
  '--test-control',
  '--video',
  video,
  ...(options['video-file'] ? ['--video-file', path.resolve(options['video-file'])] : []),
];
const list = (text) => text.split(',').map((item) => item.trim()).filter(Boolean);
const warmupMs = Number(options.warmup) * 1000;
const windowMs = Number(options.seconds) * 1000;

// What the page's metrics hold; the bench resets the queue maximum at the start of its window.
const READ_METRICS = `
  const m = window.__kelvaneSessionMetrics;
  return m ? { latencyUs: m.latencyUs, decodeUs: m.decodeUs, receivedFrames: m.receivedFrames,
               missingFrames: m.missingFrames, firstFrameNumber: m.firstFrameNumber ?? 0, decodedFrames: m.decodedFrames, skippedChunks: m.skippedChunks,
               flushes: m.flushes, decodeQueueMax: m.decodeQueueMax, shownLatencyUs: m.shownLatencyUs ?? [],
               shownFrames: m.shownFrames ?? 0, supersededFrames: m.supersededFrames ?? 0, queueDropped: m.queueDroppedFrames ?? 0, brokenChain: m.brokenChainChunks ?? 0, restarts: m.decoderRestarts ?? 0,
               pageTimes: window.__kelvanePageTimes ? JSON.parse(JSON.stringify(window.__kelvanePageTimes)) : null } : null;`;
// The window's own picture path: its figures through the command bridge (the page draws nothing).
const READ_NATIVE = `return window.webkit.messageHandlers.kelvane.postMessage({ cmd: 'get_picture_figures', args: {} });`;
// The window's own sound and recordings (the native path), through the same bridge.
const READ_SOUND = `return window.webkit.messageHandlers.kelvane.postMessage({ cmd: 'get_sound_state', args: {} });`;
const bridgeCall = (cmd, args = {}) =>
  `return window.webkit.messageHandlers.kelvane.postMessage({ cmd: ${JSON.stringify(cmd)}, args: ${JSON.stringify(args)} });`;
const RESET_QUEUE_MAX = `if (window.__kelvaneSessionMetrics) window.__kelvaneSessionMetrics.decodeQueueMax = 0;`;

function quantile(sorted, q) {
  if (sorted.length === 0) return NaN;
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

/** Figures of one measuring window from the page's metrics before and after it. */
function pageFigures(before, after, seconds) {
  const ms = (values) => values.map((us) => us / 1000).sort((a, b) => a - b);
  // The lists keep their last 5000 entries; a window of up to a minute at 60 fps stays below that.
  const latency = ms(after.latencyUs.slice(before.latencyUs.length));
  const decode = ms(after.decodeUs.slice(before.decodeUs.length));
  const shown = ms(after.shownLatencyUs.slice(before.shownLatencyUs.length));
  return {
    frames: latency.length,
    latencyP50: quantile(latency, 0.5),
    latencyP95: quantile(latency, 0.95),
    latencyMax: latency.at(-1) ?? NaN,
    decodeP50: quantile(decode, 0.5),
    decodeP95: quantile(decode, 0.95),
    shownP50: quantile(shown, 0.5),
    shownP95: quantile(shown, 0.95),
    shownFps: (after.shownFrames - before.shownFrames) / seconds,
    superseded: after.supersededFrames - before.supersededFrames,
    receivedFps: (after.receivedFrames - before.receivedFrames) / seconds,
    decodedFps: (after.decodedFrames - before.decodedFrames) / seconds,
    missing: after.missingFrames - before.missingFrames,
    // Of those, dropped by the viewer's own queue (its figure comes every 2 s, so roughly).
    queueDropped: after.queueDropped - before.queueDropped,
    // Deltas found to follow a missing reference (each starts a skip until the next key chunk).
    brokenChain: after.brokenChain - before.brokenChain,
    decoderRestarts: after.restarts - before.restarts,
    // Lost and skipped during the start and warm-up, before the measured window.
    startMissing: before.missingFrames + before.firstFrameNumber,
    startSkipped: before.skippedChunks,
    skipped: after.skippedChunks - before.skippedChunks,
    flushes: after.flushes - before.flushes,
    decodeQueueMax: after.decodeQueueMax,
    // Main-thread milliseconds per second (and calls per second) of each piece of the page.
    pagePieces:
      before.pageTimes && after.pageTimes
        ? Object.keys(after.pageTimes.ms).map((piece) => ({
            piece,
            msPerSecond: (after.pageTimes.ms[piece] - before.pageTimes.ms[piece]) / seconds,
            callsPerSecond: (after.pageTimes.calls[piece] - before.pageTimes.calls[piece]) / seconds,
          }))
        : null,
  };
}

/**
 * CPU (cores used on average) and resident memory (largest sample, MiB) of each named process,
 * sampled once a second while `window` runs.
 */
async function watchProcesses(processes, windowMs) {
  const cpuBefore = processes.map((p) => cpuSeconds(p.pid));
  const peak = processes.map(() => 0);
  const started = performance.now();
  while (performance.now() - started < windowMs) {
    await sleep(Math.min(1000, windowMs - (performance.now() - started)));
    processes.forEach((p, i) => (peak[i] = Math.max(peak[i], residentMiB(p.pid) ?? 0)));
  }
  const elapsed = (performance.now() - started) / 1000;
  return processes.map((p, i) => ({
    name: p.label,
    cores: ((cpuSeconds(p.pid) ?? cpuBefore[i]) - cpuBefore[i]) / elapsed,
    rssMiB: peak[i],
  }));
}

/**
 * Samples one process with perf while `window` runs; returns its time by library (share of the
 * samples), largest first, or an error text when perf could not run.
 */
async function profileWhile(pid, window) {
  const data = path.join(mkdtempSync(path.join(tmpdir(), 'kelvane-perf-')), 'perf.data');
  const recorder = spawn('perf', ['record', '-q', '-e', 'cpu-clock', '-F', '499', '-p', String(pid), '-o', data], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let errors = '';
  recorder.stderr.on('data', (chunk) => (errors += chunk));
  const exited = new Promise((resolve) => recorder.once('exit', resolve));
  try {
    const result = await window();
    recorder.kill('SIGINT');
    await exited;
    const report = spawnSync('perf', ['report', '-i', data, '--sort', 'dso', '--stdio', '--percent-limit', '1'], {
      encoding: 'utf8',
    });
    const byLibrary = [...(report.stdout ?? '').matchAll(/^\s+([\d.]+)%\s+(\S.*?)\s*$/gm)].map((m) => ({
      share: Number(m[1]),
      library: m[2],
    }));
    return { result, profile: byLibrary.length ? byLibrary : `perf gave nothing: ${errors || report.stderr}`.trim() };
  } finally {
    if (recorder.exitCode === null) recorder.kill('SIGKILL');
    rmSync(path.dirname(data), { recursive: true, force: true });
  }
}

/**
 * Measures one open session: warm-up, then the window; `evaluate` runs a function body in the
 * page, `profiled` is the process --profile samples.
 */
async function measure(evaluate, processes, profiled) {
  await sleep(warmupMs);
  await evaluate(RESET_QUEUE_MAX);
  const before = await evaluate(READ_METRICS);
  const started = performance.now();
  const watch = () => watchProcesses(processes(), windowMs);
  const pid = options.profile ? profiled() : undefined;
  const { result: usage, profile } = pid ? await profileWhile(pid, watch) : { result: await watch(), profile: null };
  const after = await evaluate(READ_METRICS);
  return { ...pageFigures(before, after, (performance.now() - started) / 1000), usage, profile };
}

/**
 * Measures one session on the window's native path: warm-up, then the window, polling the
 * painted pictures' agent→painted times twice a second (the backend keeps only the last ones).
 */
async function measureNative(evaluate, processes, profiled, demo, record) {
  await sleep(warmupMs);
  const viewerPid = processes().find((p) => p.label === 'viewer')?.pid;
  const recording = record ? await startRecording(evaluate, viewerPid) : null;
  const soundBefore = await evaluate(READ_SOUND).catch(() => null);
  const handed = new Map();
  const before = await evaluate(READ_NATIVE);
  const started = performance.now();
  const latencyByNumber = new Map();
  let polling = true;
  const poll = (async () => {
    while (polling) {
      const figures = await evaluate(READ_NATIVE).catch(() => null);
      for (const [number, us] of figures?.painted_latency_us ?? []) {
        if (number > before.decoded) latencyByNumber.set(number, us);
      }
      const sound = await evaluate(READ_SOUND).catch(() => null);
      for (const [number, , handedUs] of sound?.handed ?? []) {
        if (number > (soundBefore?.received ?? 0)) handed.set(number, handedUs);
      }
      await sleep(500);
    }
  })();
  const watch = () => watchProcesses(processes(), windowMs);
  const pid = options.profile ? profiled() : undefined;
  const { result: usage, profile } = pid ? await profileWhile(pid, watch) : { result: await watch(), profile: null };
  polling = false;
  await poll;
  const after = await evaluate(READ_NATIVE);
  for (const [number, us] of after.painted_latency_us ?? []) if (number > before.decoded) latencyByNumber.set(number, us);
  const seconds = (performance.now() - started) / 1000;
  const painted = [...latencyByNumber.values()].map((us) => us / 1000).sort((a, b) => a - b);
  const soundAfter = await evaluate(READ_SOUND).catch(() => null);
  const sound = soundAfter ? await soundFigures(demo, soundBefore, soundAfter, handed, seconds) : null;
  const recorded = recording ? await stopRecording(evaluate, recording, viewerPid) : null;
  return {
    sound,
    recorded,
    frames: after.decoded - before.decoded,
    latencyP50: NaN,
    latencyP95: NaN,
    latencyMax: painted.at(-1) ?? NaN,
    decodeP50: NaN,
    decodeP95: NaN,
    shownP50: quantile(painted, 0.5),
    shownP95: quantile(painted, 0.95),
    shownFps: (after.painted - before.painted) / seconds,
    superseded: after.decoded - before.decoded - (after.painted - before.painted),
    receivedFps: (after.received - before.received) / seconds,
    decodedFps: (after.decoded - before.decoded) / seconds,
    missing: 0,
    queueDropped: 0,
    brokenChain: 0,
    decoderRestarts: after.decoder_errors - before.decoder_errors,
    startMissing: 0,
    startSkipped: before.skipped,
    skipped: after.skipped - before.skipped,
    flushes: after.waits - before.waits,
    decodeQueueMax: NaN,
    pagePieces: null,
    usage,
    profile,
  };
}

/** Wall-clock microseconds at which the demo agent sent each of its last sound messages. */
async function agentAudioSent(demo) {
  const response = await fetch(`${demo.url}/test/agent/audio-sent`);
  if (!response.ok) return new Map();
  const { sent } = await response.json();
  return new Map(sent.map(([number, us]) => [number, us]));
}

/**
 * The window's sound over the window: messages played and dropped, and agent stamp → handed to the
 * sound server per message (the n-th message the agent sent is the n-th the window's output got:
 * one session, over TCP, nothing dropped before the output).
 */
async function soundFigures(demo, before, after, handed, seconds) {
  const sent = await agentAudioSent(demo);
  const latency = [];
  for (const [number, handedUs] of handed) {
    const sentUs = sent.get(number);
    if (sentUs !== undefined) latency.push((handedUs - sentUs) / 1000);
  }
  latency.sort((a, b) => a - b);
  const readerToHanded = (after.handed ?? []).map(([, us]) => us / 1000).sort((a, b) => a - b);
  return {
    available: after.available,
    reason: after.reason,
    playedPerSecond: (after.played - (before?.played ?? 0)) / seconds,
    droppedCatchUp: after.dropped_catch_up - (before?.dropped_catch_up ?? 0),
    droppedUnavailable: after.dropped_unavailable - (before?.dropped_unavailable ?? 0),
    queuedMs: after.queued_ms,
    matched: latency.length,
    agentToHandedP50: quantile(latency, 0.5),
    agentToHandedP95: quantile(latency, 0.95),
    readerToHandedP95: quantile(readerToHanded, 0.95),
  };
}

/** Proportional set size of a process in MiB (its share of shared pages counted). */
function pssMiB(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kib = Number(/^Pss:\s+(\d+)/m.exec(text)?.[1] ?? NaN);
    return kib / 1024;
  } catch {
    return NaN;
  }
}

/** Starts the window's own recording into a fresh folder; the viewer's memory before it. */
async function startRecording(evaluate, viewerPid) {
  const folder = mkdtempSync(path.join(tmpdir(), 'kelvane-bench-rec-'));
  const pssBefore = pssMiB(viewerPid);
  const started = performance.now();
  await evaluate(bridgeCall('start_recording', { folder }));
  return { folder, pssBefore, started };
}

/** Stops it, reads the file back with ffprobe, and the viewer's memory 3 s after the end. */
async function stopRecording(evaluate, recording, viewerPid) {
  const answer = await evaluate(bridgeCall('stop_recording'));
  const recordedSeconds = (performance.now() - recording.started) / 1000;
  await sleep(3000);
  const pssAfter = pssMiB(viewerPid);
  const files = (answer?.files ?? []).map((file) => {
    const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration:stream=codec_name,width,height', '-of', 'json', file.path], { encoding: 'utf8' });
    const parsed = probe.status === 0 ? JSON.parse(probe.stdout) : null;
    return {
      path: file.path,
      bytes: file.bytes,
      duration: Number(parsed?.format?.duration ?? NaN),
      streams: (parsed?.streams ?? []).map((stream) => stream.codec_name + (stream.width ? ` ${stream.width}x${stream.height}` : '')).join(', '),
    };
  });
  rmSync(recording.folder, { recursive: true, force: true });
  return { recordedSeconds, files, pssBefore: recording.pssBefore, pssAfter };
}

/** The agent sends no new pictures from now on (`still`), and no sound either (`quiet`). */
async function stillScreen(demo, still) {
  const tell = async (what, body) => {
    const response = await fetch(`${demo.url}/test/agent/${what}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (!response.ok) throw new Error(`${still} screen: ${response.status} ${await response.text()}`);
  };
  await tell('video', { still: true });
  if (still === 'quiet') await tell('audio', { silent: true });
}

/** The virtual display's X server, whose painting the window's picture paths cost too. */
function displayServer() {
  const pid = Number(process.env.KV_XVFB_PID);
  return pid > 0 ? [{ pid, label: 'X server' }] : [];
}

/** The private sound server the window's own sound plays through (counted beside, as the X server). */
function soundServer() {
  const pid = Number(process.env.KV_PULSE_PID);
  return pid > 0 ? [{ pid, label: 'sound server' }] : [];
}

async function runWebKit(video, still, picture = 'page', record = false) {
  const demo = await startDemoServer({ agent: 'media', extraArgs: demoArgs(video), echo: Boolean(process.env.KV_ECHO_DEMO) });
  const dataHome = mkdtempSync(path.join(tmpdir(), 'kelvane-bench-'));
  let driver;
  try {
    driver = await WebKitDriver.start({
      ...process.env,
      XDG_DATA_HOME: dataHome,
      XDG_CACHE_HOME: path.join(dataHome, 'cache'),
    // The window keeps its size and position there: a run starts from the built-in size.
    XDG_CONFIG_HOME: path.join(dataHome, 'config'),
      NO_COLOR: '1',
      KV_PICTURE: picture,
    });
    await driver.startSession(findBinary('viewer'), ['--automation']);
    await openDemoSessionInWindow(driver, { serverUrl: demo.url, ...DEMO_USER });
    if (still) await stillScreen(demo, still);
    const processes = () => {
      const tree = descendants(driver.process.pid);
      const named = (prefix, label) => tree.filter((p) => p.name.startsWith(prefix)).map((p) => ({ pid: p.pid, label }));
      return [
        ...named('kelvane-viewer', 'viewer'),
        ...named('WebKitWebProces', 'web process'),
        ...named('WebKitNetworkPr', 'network process'),
        ...displayServer(),
        ...soundServer(),
        { pid: demo.process.pid, label: 'demo server' },
      ];
    };
    const webProcess = () => descendants(driver.process.pid).find((p) => p.name.startsWith('WebKitWebProces'))?.pid;
    if (picture === 'native') return await measureNative((script) => driver.execute(script), processes, webProcess, demo, record);
    return await measure((script) => driver.execute(script), processes, webProcess);
  } finally {
    await driver?.stop();
    await demo.stop();
    rmSync(dataHome, { recursive: true, force: true });
  }
}

async function runChromium(video, still) {
  const demo = await startDemoServer({ agent: 'media', extraArgs: demoArgs(video), echo: Boolean(process.env.KV_ECHO_DEMO) });
  const site = await startStaticServer(distDir);
  const bridge = await startDevBridge({ origins: [site.origin] });
  const browser = await chromium.launch({
    executablePath: process.env.KV_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const url = new URL('/', site.origin);
    url.searchParams.set('kvBridge', bridge.url);
    url.searchParams.set('kvToken', bridge.token);
    await page.goto(url.toString());
    await page.getByLabel('Server URL').fill(demo.url);
    await page.getByLabel('Username').fill(DEMO_USER.username);
    await page.getByLabel('Password', { exact: true }).fill(DEMO_USER.password);
    await page.getByRole('button', { name: 'Sign In' }).click();
    await page.getByTestId('machine-row').filter({ hasText: 'Demo Desktop' }).filter({ hasText: 'Online' }).click({
      timeout: 30000,
    });
    await page.locator('[data-testid="session-view"][data-status="Receiving frames"]').waitFor({ timeout: 30000 });
    if (still) await stillScreen(demo, still);
    const processes = () => {
      // Playwright starts Chromium as a child of this process.
      const renderers = descendants(process.pid).filter((p) => p.name.startsWith('chrom'));
      return [
        { pid: bridge.process.pid, label: 'viewer (headless, dev bridge)' },
        ...renderers.map((p) => ({ pid: p.pid, label: 'chromium' })),
        { pid: demo.process.pid, label: 'demo server' },
      ];
    };
    // The renderer that shows the page: the one with the most CPU time so far.
    const renderer = () =>
      descendants(process.pid)
        .filter((p) => p.name.startsWith('chrom'))
        .map((p) => ({ pid: p.pid, cpu: cpuSeconds(p.pid) ?? 0 }))
        .sort((a, b) => b.cpu - a.cpu)[0]?.pid;
    return await measure((script) => page.evaluate(new Function(script)), processes, renderer);
  } finally {
    await browser.close();
    await bridge.stop();
    await site.stop();
    await demo.stop();
  }
}

/** One line per process kind: summed cores, summed peak memory. */
function usageText(usage) {
  const byName = new Map();
  for (const { name, cores, rssMiB } of usage) {
    const entry = byName.get(name) ?? { cores: 0, rssMiB: 0, count: 0 };
    byName.set(name, { cores: entry.cores + cores, rssMiB: entry.rssMiB + rssMiB, count: entry.count + 1 });
  }
  return [...byName]
    .map(([name, e]) => `${name}${e.count > 1 ? ` (${e.count})` : ''} ${e.cores.toFixed(2)} cores / ${e.rssMiB.toFixed(0)} MiB`)
    .join('; ');
}

// webkit: the window with the page drawing the picture; native: the window drawing it itself.
const RUNNERS = {
  webkit: (video, still) => runWebKit(video, still, 'page'),
  native: (video, still) => runWebKit(video, still, 'native'),
  // The native path recording the whole window into a file (its processor beside `native`'s).
  'native-rec': (video, still) => runWebKit(video, still, 'native', true),
  chromium: runChromium,
};
const rows = [];
for (const browser of list(options.browsers)) {
  if (!RUNNERS[browser]) throw new Error(`unknown browser ${browser} (webkit, native or chromium)`);
  for (const size of list(options.sizes)) {
    for (const rate of list(options.fps)) {
      const still = rate === 'still' || rate === 'quiet' ? rate : null;
      const fps = still ? 30 : Number(rate);
      const video = `${size}@${still ?? fps}`;
      process.stderr.write(`decode latency: ${browser} ${video} ...\n`);
      try {
        const result = await RUNNERS[browser](`${size}@${fps}`, still);
        rows.push({ browser, video, fps: still ? 0 : fps, ...result });
        process.stderr.write(`  ${JSON.stringify({ ...result, usage: usageText(result.usage) })}\n`);
      } catch (error) {
        process.stderr.write(`  failed: ${error instanceof Error ? error.message : error}\n`);
        rows.push({ browser, video, fps: still ? 0 : fps, failed: String(error instanceof Error ? error.message : error) });
      }
    }
  }
}

const f1 = (value) => (Number.isFinite(value) ? value.toFixed(1) : '–');
const lines = [
  '| page in | video | frames | agent→output p50 / p95 / max ms | agent→drawn p50 / p95 ms | decode()→output p50 / p95 ms | arrived / decoded / drawn fps | lost (in the viewer’s queue) / skipped / flushes / overtaken | lost / skipped in the first seconds | queue max | CPU and peak RSS |',
  '|---|---|---|---|---|---|---|---|---|---|---|',
];
for (const row of rows) {
  if (row.failed) {
    lines.push(`| ${row.browser} | ${row.video} | failed: ${row.failed.split('\n')[0]} ||||||||||`);
    continue;
  }
  lines.push(
    `| ${row.browser} | ${row.video} | ${row.frames} | ${f1(row.latencyP50)} / ${f1(row.latencyP95)} / ${f1(row.latencyMax)} | ` +
      `${f1(row.shownP50)} / ${f1(row.shownP95)} | ` +
      `${f1(row.decodeP50)} / ${f1(row.decodeP95)} | ${f1(row.receivedFps)} / ${f1(row.decodedFps)} / ${f1(row.shownFps)} | ` +
      `${row.missing} (${row.queueDropped}) / ${row.skipped} / ${row.flushes} / ${row.superseded} | ${row.startMissing} / ${row.startSkipped} | ${row.decodeQueueMax} | ${usageText(row.usage)} |`,
  );
}
// The page's own main-thread time by piece.
for (const row of rows.filter((r) => r.pagePieces)) {
  const text = row.pagePieces
    .map(({ piece, msPerSecond, callsPerSecond }) =>
      piece === 'render' ? `render ${callsPerSecond.toFixed(1)}/s` : `${piece} ${msPerSecond.toFixed(1)} ms/s (${callsPerSecond.toFixed(0)}/s)`)
    .join(', ');
  lines.push('', `- page time ${row.browser} ${row.video}: ${text}`);
}
// Where the profiled process spent its time, by library.
for (const row of rows.filter((r) => r.profile)) {
  const text = typeof row.profile === 'string'
    ? row.profile
    : row.profile.map(({ share, library }) => `${library} ${share.toFixed(1)} %`).join(', ');
  lines.push('', `- profile ${row.browser} ${row.video}: ${text}`);
}
// The window's own sound and recording.
for (const row of rows.filter((r) => r.sound)) {
  const sound = row.sound;
  lines.push(
    '',
    `- sound ${row.browser} ${row.video}: ${sound.available ? 'playing' : `none (${sound.reason})`}, ` +
      `${f1(sound.playedPerSecond)} messages/s played, ${sound.droppedCatchUp} dropped to catch up, ` +
      `queued ${f1(sound.queuedMs)} ms; agent→handed p50 / p95 ${f1(sound.agentToHandedP50)} / ${f1(sound.agentToHandedP95)} ms ` +
      `(${sound.matched} messages), reader→handed p95 ${f1(sound.readerToHandedP95)} ms`,
  );
}
for (const row of rows.filter((r) => r.recorded)) {
  const rec = row.recorded;
  const files = rec.files.map((f) => `${path.basename(f.path)} ${f.streams}, ${f1(f.duration)} s, ${(f.bytes / 1048576).toFixed(1)} MiB`).join('; ');
  lines.push(
    '',
    `- recording ${row.browser} ${row.video}: ${f1(rec.recordedSeconds)} s recorded → ${files || 'no file'}; ` +
      `viewer PSS ${f1(rec.pssBefore)} MiB before, ${f1(rec.pssAfter)} MiB 3 s after the end (${f1(rec.pssAfter - rec.pssBefore)})`,
  );
}
// Sustained: the highest rate at each size where everything sent arrived and was decoded in time.
lines.push('');
for (const browser of list(options.browsers)) {
  for (const size of list(options.sizes)) {
    const clean = rows.filter(
      (r) => r.browser === browser && r.video.startsWith(size + '@') && !r.failed && r.fps > 0 &&
        r.missing === 0 && r.skipped === 0 && r.flushes === 0 && r.decodedFps >= 0.95 * r.fps,
    );
    const best = clean.sort((a, b) => b.fps - a.fps)[0];
    lines.push(`- ${browser} ${size}: sustained without drops at ${best ? `${best.fps} fps` : 'none of the rates tried'}`);
  }
}
const report = lines.join('\n') + '\n';
process.stdout.write(report);
if (options.out) writeFileSync(options.out, report);
