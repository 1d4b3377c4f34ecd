// How soon the picture comes, and comes back: click on a machine → first picture (the first
// connect after the window opens, and again), the page kept busy for a moment with an agent that
// sends key frames rarely (protocol version 1 and 2), video messages lost on purpose with an agent
// that sends key frames only on request, and a connection closed or reset while the server stays
// up. In the application's window (WebKitGTK through WebKitWebDriver on $DISPLAY) and in Chromium
// (the page beside `kelvane-viewer --headless --dev-bridge`). A report, not a test.
//
//   node web/scripts/pictureTimes.mjs [--browsers webkit,chromium] [--runs 5] [--cases start,busy,loss,faults]
//        [--video 1280x720@30] [--label NAME] [--json FILE] [--out results.md]
//   node web/scripts/pictureTimes.mjs --summarize FILE [--out results.md]
//
// --json appends every figure as a line of JSON to FILE, named by --label, so that builds can be
// measured alternately (before, after, before, ...) and compared side by side with --summarize.
//
// Binaries as in backend.mjs (KV_BUILD_DIR, KV_VIEWER_BIN, KV_DEMO_SERVER_BIN); the page from
// web/dist for Chromium, and for the window the page embedded in the viewer when it was last built.
// Every time is taken with the page's own clock (performance.now()): the steps to the first
// picture are the page's performance marks "kv:click" ... "kv:first-drawn"; a picture "moves
// again" at the first picture drawn after the busy page was free, or after the fault was made.

import { appendFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

import { findBinary, startDemoServer, startDevBridge, stopProcess } from './backend.mjs';
import { startStaticServer } from './staticServer.mjs';
import { WebKitDriver, sleep } from './webkitDriver.mjs';

const DEMO_USER = { username: 'demo', password: 'kelvane-demo' };
const distDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../dist');
const { values: options } = parseArgs({
  options: {
    browsers: { type: 'string', default: 'webkit,chromium' },
    runs: { type: 'string', default: '5' },
    cases: { type: 'string', default: 'start,busy,loss,faults' },
    video: { type: 'string', default: '1280x720@30' },
    label: { type: 'string', default: '' },
    json: { type: 'string' },
    summarize: { type: 'string' },
    out: { type: 'string' },
  },
});
const list = (text) => text.split(',').map((item) => item.trim()).filter(Boolean);
const RUNS = Number(options.runs);
const cases = new Set(list(options.cases));
const fps = Number(options.video.split('@')[1] ?? 30);

const STEPS = ['click', 'session-created', 'screen-shown', 'decoder-created', 'audio-created', 'stream-asked', 'stream-started', 'first-message', 'first-video', 'first-decoded', 'first-drawn'];
const READ_MARKS = `
  const marks = {};
  for (const entry of performance.getEntriesByType('mark')) if (entry.name.startsWith('kv:')) marks[entry.name.slice(3)] = entry.startTime;
  return marks;`;
const FIRST_DRAWN = `return performance.getEntriesByName('kv:first-drawn').length > 0;`;
const LIVE = `const v = document.querySelector('[data-testid="session-view"]'); return v !== null && v.getAttribute('data-status') === 'Receiving frames';`;
const DISCONNECT = `const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Disconnect'); if (b) b.click(); return b !== undefined;`;
const NOW = 'return performance.now();';
const SHOWN_AFTER = (since) => `
  const m = window.__kelvaneSessionMetrics;
  const at = m ? m.shownAtMs.find((t) => t > ${since}) : undefined;
  return at === undefined ? null : at;`;
const STREAM_STARTED_AFTER = (since) => `
  const m = window.__kelvaneSessionMetrics;
  const at = m ? m.streamStartsAtMs.find((t) => t > ${since}) : undefined;
  return at === undefined ? null : at;`;
const BUSY = (ms) => `const start = performance.now(); while (performance.now() - start < ${ms}) {} return performance.now();`;
const WAITS = `const m = window.__kelvaneSessionMetrics; return m ? { waits: m.keyFrameWaits, ms: [...m.keyFrameWaitMs], skipped: m.skippedChunks, broken: m.brokenChainChunks } : null;`;

const results = [];
function note(browser, name, value) {
  const where = options.label ? `${browser} (${options.label})` : browser;
  let row = results.find((r) => r.browser === where && r.name === name);
  if (!row) results.push((row = { browser: where, name, values: [] }));
  row.values.push(value);
  if (options.json) appendFileSync(options.json, JSON.stringify({ browser: where, name, value }) + '\n');
  console.info(`${where}: ${name}: ${typeof value === 'number' ? value.toFixed(0) : value}`);
}

async function control(demo, what, body) {
  const response = await fetch(`${demo.url}/test/${what}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  if (!response.ok) throw new Error(`/test/${what}: ${response.status} ${await response.text()}`);
  return response.json();
}

async function until(evaluate, script, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await evaluate(script).catch(() => null);
    if (value !== null && value !== undefined && value !== false) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

/** A browser-independent view of one open page. */
class Viewer {
  constructor(browser, evaluate, clickMachine, signIn) {
    Object.assign(this, { browser, evaluate, clickMachine, signIn });
  }

  async firstPicture(label) {
    await this.clickMachine();
    await until(this.evaluate, FIRST_DRAWN, 'the first picture');
    const marks = await this.evaluate(READ_MARKS);
    // Each step from the click, in the order they were reached (a build may reach them in
    // another order than STEPS lists them).
    for (const step of STEPS.slice(1)) {
      if (marks[step] !== undefined) note(this.browser, `${label}: click → ${step}`, marks[step] - marks.click);
    }
    note(this.browser, `${label}: click → first picture`, marks['first-drawn'] - marks.click);
  }

  async disconnect() {
    await until(this.evaluate, DISCONNECT, 'the Disconnect button');
    await until(this.evaluate, `return document.querySelector('[data-testid="machine-row"]') !== null;`, 'the machine list');
    await sleep(500);
  }

  /** Ms from `since` (page clock) to the first picture drawn after it. */
  async movingAgain(since, timeoutMs = 20000) {
    const at = await until(this.evaluate, SHOWN_AFTER(since), 'a new picture', timeoutMs);
    return at - since;
  }
}

async function measureBusy(viewer, protocol) {
  await sleep(1500);
  for (let run = 0; run < RUNS; run++) {
    for (const ms of [300, 800, 1500]) {
      // Just after a key frame would be the kindest moment; a random one is what users get.
      await sleep(300 + Math.random() * 700);
      const free = await viewer.evaluate(BUSY(ms));
      note(viewer.browser, `busy ${ms} ms, key frame every 10 s, version ${protocol}: picture moving again`, await viewer.movingAgain(free));
      await sleep(1200);
    }
  }
}

async function measureLoss(viewer, demo) {
  await sleep(1000);
  for (let run = 0; run < RUNS; run++) {
    const before = await viewer.evaluate(WAITS);
    await control(demo, 'agent/drop_video', { count: 3 });
    const deadline = Date.now() + 10000;
    let after = before;
    while (after.ms.length === before.ms.length && Date.now() < deadline) {
      await sleep(50);
      after = await viewer.evaluate(WAITS);
    }
    note(viewer.browser, 'keyint never, 3 video messages dropped, version 2: wait for the picture', after.ms.at(-1) ?? NaN);
    await sleep(700);
  }
}

async function measureFaults(viewer, demo) {
  for (let run = 0; run < RUNS; run++) {
    for (const mode of ['close', 'reset']) {
      await until(viewer.evaluate, LIVE, 'a live picture');
      await sleep(1000);
      const at = await viewer.evaluate(NOW);
      await control(demo, 'viewer/close', { mode });
      // The pictures of the new connection: those the old one still had in flight do not count.
      const started = await until(viewer.evaluate, STREAM_STARTED_AFTER(at), 'a new connection');
      note(viewer.browser, `${mode}, server up: picture moving again`, (await viewer.movingAgain(started)) + (started - at));
    }
  }
}

async function withDemo(extraArgs, body) {
  const demo = await startDemoServer({ agent: 'media', extraArgs: ['--test-control', '--video', options.video, ...extraArgs] });
  try {
    return await body(demo);
  } finally {
    await stopProcess(demo.process);
  }
}

// One cache directory for every window of a run, as a user's is (GStreamer's plugin registry, Mesa's
// shader cache): a cold one costs seconds at the first session and is not what a user meets daily.
const cacheHome = mkdtempSync(path.join(tmpdir(), 'kelvane-times-cache-'));
process.on('exit', () => rmSync(cacheHome, { recursive: true, force: true }));

async function openWindow(demo) {
  const dataHome = mkdtempSync(path.join(tmpdir(), 'kelvane-times-'));
  const driver = await WebKitDriver.start({ ...process.env, XDG_DATA_HOME: dataHome, XDG_CACHE_HOME: cacheHome, NO_COLOR: '1' });
  await driver.startSession(findBinary('viewer'), ['--automation']);
  const evaluate = (script) => driver.execute(script);
  const clickMachine = async () =>
    driver.click(await driver.findByXPath('//*[@data-testid="machine-row"][@role="button"][.//*[text()="Demo Desktop"]]'));
  const signIn = async () => {
    await driver.waitFor(`return document.getElementById('username') !== null;`, 'the sign-in form');
    await driver.fill('#server-url', demo.url);
    await driver.fill('#username', DEMO_USER.username);
    await driver.fill('#password', DEMO_USER.password);
    await driver.click(await driver.find('button[type="submit"]'));
    await driver.waitFor(
      `return [...document.querySelectorAll('[data-testid="machine-row"][role="button"]')].some((row) => row.textContent.includes('Demo Desktop'));`,
      'Demo Desktop online',
      30000,
    );
  };
  const viewer = new Viewer('window', evaluate, clickMachine, signIn);
  return {
    viewer,
    close: async () => {
      await driver.stop();
      rmSync(dataHome, { recursive: true, force: true });
    },
  };
}

async function openChromium(demo) {
  const site = await startStaticServer(distDir);
  const bridge = await startDevBridge({ origins: [site.origin] });
  const browser = await chromium.launch({
    executablePath: process.env.KV_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const url = new URL('/', site.origin);
  url.searchParams.set('kvBridge', bridge.url);
  url.searchParams.set('kvToken', bridge.token);
  await page.goto(url.toString());
  const evaluate = (script) => page.evaluate(`(() => { ${script} })()`);
  const clickMachine = () => page.getByTestId('machine-row').filter({ hasText: 'Demo Desktop' }).filter({ hasText: 'Online' }).click({ timeout: 30000 });
  const signIn = async () => {
    await page.getByLabel('Server URL').fill(demo.url);
    await page.getByLabel('Username').fill(DEMO_USER.username);
    await page.getByLabel('Password', { exact: true }).fill(DEMO_USER.password);
    await page.getByRole('button', { name: 'Sign In' }).click();
    await page.getByTestId('machine-row').filter({ hasText: 'Demo Desktop' }).filter({ hasText: 'Online' }).waitFor({ timeout: 30000 });
  };
  return {
    viewer: new Viewer('chromium', evaluate, clickMachine, signIn),
    close: async () => {
      await browser.close();
      await stopProcess(bridge.process);
      await site.stop();
    },
  };
}

const openers = { webkit: openWindow, chromium: openChromium };

if (options.summarize) {
  for (const line of readFileSync(options.summarize, 'utf8').split('\n').filter(Boolean)) {
    const { browser, name, value } = JSON.parse(line);
    let row = results.find((r) => r.browser === browser && r.name === name);
    if (!row) results.push((row = { browser, name, values: [] }));
    row.values.push(value ?? NaN);
  }
  results.sort((a, b) => a.name.localeCompare(b.name) || a.browser.localeCompare(b.browser));
}

for (const browser of options.summarize ? [] : list(options.browsers)) {
  const open = openers[browser];
  if (!open) throw new Error(`unknown browser ${browser}`);
  if (cases.has('start')) {
    await withDemo([], async (demo) => {
      // A first session fills the cache directory; it is not counted.
      for (let run = -1; run < (browser === 'webkit' ? RUNS : 1); run++) {
        const { viewer, close } = await open(demo);
        try {
          await viewer.signIn();
          await viewer.firstPicture(run < 0 ? 'cache set-up' : 'first connect');
          for (let again = 0; again < (browser === 'webkit' ? 2 : RUNS); again++) {
            await viewer.disconnect();
            await viewer.firstPicture('again');
          }
        } finally {
          await close();
        }
      }
    });
  }
  for (const protocol of cases.has('busy') ? [1, 2] : []) {
    await withDemo(['--keyint', String(10 * fps), '--protocol', String(protocol)], async (demo) => {
      const { viewer, close } = await open(demo);
      try {
        await viewer.signIn();
        await viewer.firstPicture('busy set-up');
        await measureBusy(viewer, protocol);
      } finally {
        await close();
      }
    });
  }
  if (cases.has('loss')) {
    await withDemo(['--keyint', 'never'], async (demo) => {
      const { viewer, close } = await open(demo);
      try {
        await viewer.signIn();
        await viewer.firstPicture('loss set-up');
        await measureLoss(viewer, demo);
      } finally {
        await close();
      }
    });
  }
  if (cases.has('faults')) {
    await withDemo([], async (demo) => {
      const { viewer, close } = await open(demo);
      try {
        await viewer.signIn();
        await viewer.firstPicture('faults set-up');
        await measureFaults(viewer, demo);
      } finally {
        await close();
      }
    });
  }
}

const sorted = (values) => values.filter(Number.isFinite).sort((a, b) => a - b);
const median = (values) => {
  const s = sorted(values);
  if (s.length === 0) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const lines = [
  `| where | case | median ms | worst ms | runs (ms) |`,
  `|---|---|---|---|---|`,
  ...results
    .filter((row) => !row.name.includes('set-up'))
    .map((row) => `| ${row.browser} | ${row.name} | ${median(row.values).toFixed(0)} | ${(sorted(row.values).at(-1) ?? NaN).toFixed(0)} | ${row.values.map((v) => (Number.isFinite(v) ? v.toFixed(0) : 'none')).join(' ')} |`),
];
console.info('\n' + lines.join('\n'));
if (options.out) appendFileSync(options.out, lines.join('\n') + '\n');
process.exit(0);
