// Does the page's VideoDecoder hold pictures back? Captures the demo agent's real stream through
// `kelvane-viewer --headless`, then feeds it to a VideoDecoder (the page's configuration) at the
// stream's pace, once as sent and once with the VUI removed from every SPS (so the stream no longer
// declares max_num_reorder_frames = 0), in the application's window (WebKitGTK, on $DISPLAY) and in
// Chromium, and reports decode() to output times and the most pictures waiting inside the decoder.
//
//   node web/scripts/decoderHoldBack.mjs [--browsers webkit,chromium] [--sizes 1280x720,1920x1080]
//        [--frames 60] [--out results.md]

import { appendFileSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';
import ts from 'typescript';

import { startDemoServer, startHeadlessViewer } from './backend.mjs';
import { nalUnits, parseSps, rewriteSps, spsWithoutVui } from './h264Sps.mjs';
import { startStaticServer } from './staticServer.mjs';
import { WebKitDriver } from './webkitDriver.mjs';

const distDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../dist');
const { values: options } = parseArgs({
  options: {
    browsers: { type: 'string', default: 'webkit,chromium' },
    sizes: { type: 'string', default: '1280x720,1920x1080' },
    frames: { type: 'string', default: '60' },
    out: { type: 'string' },
  },
});
/** The page's own SPS rewrite (src/lib/session/spsReordering.ts), transpiled for Node. */
async function pageSpsRewrite() {
  const source = readFileSync(path.resolve(distDir, '../src/lib/session/spsReordering.ts'), 'utf8');
  const { outputText } = ts.transpileModule(source, {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  });
  const dir = mkdtempSync(path.join(tmpdir(), 'kelvane-sps-'));
  try {
    writeFileSync(path.join(dir, 'spsReordering.mjs'), outputText);
    return (await import(path.join(dir, 'spsReordering.mjs'))).declareNoReordering;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const list = (text) => text.split(',').map((item) => item.trim()).filter(Boolean);
const FPS = 30;

/** The first `count` video messages of a demo session, as {key, annexB}, through the headless viewer. */
async function captureStream(video, count) {
  const demo = await startDemoServer({ agent: 'media', extraArgs: ['--video', `${video}@${FPS}`] });
  const viewer = startHeadlessViewer();
  const { call } = viewer;
  try {
    const serverUrl = demo.url;
    const { token } = await call('login', { serverUrl, username: 'demo', password: 'kelvane-demo' });
    const { session_id: sessionId } = await call('create_session', { serverUrl, token, machineId: 'demo-desktop' });
    await call('start_stream', { serverUrl, token, sessionId });
    const frames = [];
    while (frames.length < count) {
      const message = await call('get_frame');
      if (message === null) continue;
      const bytes = Buffer.from(message, 'base64');
      if (bytes[0] !== 0x01 || bytes.length <= 14) continue;
      frames.push({ key: (bytes[9] & 1) === 1, annexB: new Uint8Array(bytes.subarray(14)) });
    }
    await call('stop_stream');
    return frames;
  } finally {
    await viewer.stop();
    await demo.stop();
  }
}

// Runs in the page: decodes the chunks one per frame interval with the page's decoder settings;
// reports, per chunk, decode() to output in ms and how many chunks were inside the decoder.
const DECODE_AT_PACE = `
const [chunks, intervalMs, done] = arguments;
const outputs = [];
const decoder = new VideoDecoder({
  output: (frame) => { outputs.push({ at: performance.now(), timestamp: frame.timestamp }); frame.close(); },
  error: (error) => done({ error: String(error) }),
});
decoder.configure({ codec: 'avc1.42001f', optimizeForLatency: true });
const sentAt = [];
const inside = [];
let i = 0;
const next = () => {
  if (i === chunks.length) {
    decoder.flush().then(() => {
      decoder.close();
      done({ sentAt, inside, outputs });
    }, (error) => done({ error: String(error) }));
    return;
  }
  // Pictures decoded before this one that have not come out yet.
  inside.push(i - outputs.length);
  const data = Uint8Array.from(atob(chunks[i].data), (c) => c.charCodeAt(0));
  sentAt.push(performance.now());
  decoder.decode(new EncodedVideoChunk({ type: chunks[i].key ? 'key' : 'delta', timestamp: i * 33333, data }));
  i++;
  setTimeout(next, intervalMs);
};
next();
`;

function summarize(result) {
  if (result.error) return { error: result.error };
  const byTimestamp = new Map(result.outputs.map((o) => [o.timestamp, o.at]));
  // The first second includes the decoder's start; the steady state is what a session sees.
  const from = Math.min(FPS, Math.floor(result.sentAt.length / 2));
  const delays = result.sentAt
    .map((at, i) => (byTimestamp.get(i * 33333) ?? NaN) - at)
    .slice(from)
    .filter(Number.isFinite)
    .sort((a, b) => a - b);
  const q = (p) => delays[Math.min(delays.length - 1, Math.floor(p * delays.length))];
  return {
    outputs: result.outputs.length,
    p50: q(0.5),
    p95: q(0.95),
    insideMax: Math.max(...result.inside.slice(from)),
  };
}

async function inWebKit(run) {
  const dataHome = mkdtempSync(path.join(tmpdir(), 'kelvane-holdback-'));
  const driver = await WebKitDriver.start({ ...process.env, XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: path.join(dataHome, 'config'), NO_COLOR: '1' });
  try {
    await driver.startSession(findBinary('viewer'), ['--automation']);
    await driver.waitFor('return document.readyState === "complete"', 'the page');
    await driver.sessionCommand('POST', '/timeouts', { script: 300000 });
    return await run((script, args) => driver.sessionCommand('POST', '/execute/async', { script, args }));
  } finally {
    await driver.stop();
    rmSync(dataHome, { recursive: true, force: true });
  }
}

async function inChromium(run) {
  const site = await startStaticServer(distDir);
  const browser = await chromium.launch({
    executablePath: process.env.KV_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'],
  });
  try {
    const page = await browser.newPage();
    await page.goto(site.origin + '/');
    const asyncScript = (script, args) =>
      page.evaluate(
        ([body, values]) => new Promise((resolve) => new Function(body)(...values, resolve)),
        [script, args],
      );
    return await run(asyncScript);
  } finally {
    await browser.close();
    await site.stop();
  }
}

const lines = [
  '| decoder in | video | stream | SPS bitstream restriction | outputs | decode()→output p50 / p95 ms | most pictures inside |',
  '|---|---|---|---|---|---|---|',
];
const BROWSERS = { webkit: inWebKit, chromium: inChromium };
const declareNoReordering = await pageSpsRewrite();
for (const size of list(options.sizes)) {
  process.stderr.write(`hold-back: capturing ${size}@${FPS} ...\n`);
  const captured = await captureStream(size, Number(options.frames));
  const withoutVui = captured.map((f) => ({ ...f, annexB: rewriteSps(f.annexB, spsWithoutVui) }));
  const variants = [
    ['as sent', captured],
    ['without VUI', withoutVui],
    // What the page hands its decoder: key chunks pass through its SPS rewrite.
    ['without VUI, then the page\'s SPS rewrite', withoutVui.map((f) => ({ ...f, annexB: f.key ? declareNoReordering(f.annexB) : f.annexB }))],
  ];
  for (const browser of list(options.browsers)) {
    for (const [name, frames] of variants) {
      const sps = parseSps(frames.flatMap((f) => nalUnits(f.annexB)).find((nal) => (nal[0] & 0x1f) === 7));
      const restriction = sps.bitstreamRestriction
        ? `max_num_reorder_frames ${sps.maxNumReorderFrames}, max_dec_frame_buffering ${sps.maxDecFrameBuffering}`
        : 'absent';
      const chunks = frames.map((f) => ({ key: f.key, data: Buffer.from(f.annexB).toString('base64') }));
      process.stderr.write(`hold-back: ${browser} ${size} ${name} ...\n`);
      const result = summarize(await BROWSERS[browser]((run) => run(DECODE_AT_PACE, [chunks, 1000 / FPS])));
      const figures = result.error
        ? `error: ${result.error} | | `
        : `${result.outputs} | ${result.p50.toFixed(1)} / ${result.p95.toFixed(1)} | ${result.insideMax}`;
      lines.push(`| ${browser} | ${size}@${FPS} level ${sps.level / 10} | ${name} | ${restriction} | ${figures} |`);
    }
  }
}
const report = lines.join('\n') + '\n';
process.stdout.write(report);
if (options.out) appendFileSync(options.out, '\n' + report);
