// Time per keystroke in the machine list's search field with a long list, in the application's
// window (WebKitGTK through WebKitWebDriver on $DISPLAY, e.g. under xvfb-run) and in Chromium
// (the page beside `kelvane-viewer --headless --dev-bridge`). For each key: from the key's event
// to the end of the first frame drawn after it (a requestAnimationFrame callback, then a task
// queued from it, which runs once that frame's style, layout and paint are done). Each key is
// sent alone and the next one only after its frame, so the figures do not overlap.
//
//   node web/scripts/searchKeystrokes.mjs [--machines 500] [--rounds 5] [--browsers webkit,chromium]
//
// Beside each figure, its floor from the same run: the same keys with a list of 2 machines (the
// field, the count line and the frame, without the rows). The demo servers are started with
// `--machines N --agent none`. Binaries as in backend.mjs. A
// report, not a test: it prints the median, 95th percentile and worst time per keystroke, until
// the typed character is drawn and until the filtered list is drawn.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { chromium } from 'playwright-core';

import { findBinary, startDemoServer, startDevBridge } from './backend.mjs';
import { startStaticServer } from './staticServer.mjs';
import { WebKitDriver, sleep } from './webkitDriver.mjs';

const DEMO_USER = { username: 'demo', password: 'kelvane-demo' };
const distDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../dist');
// Words that narrow the made-up fleet step by step and widen it again as they are deleted.
const TYPED = 'render osaka 0';

const { values: options } = parseArgs({
  options: {
    machines: { type: 'string', default: '500' },
    rounds: { type: 'string', default: '5' },
    browsers: { type: 'string', default: 'webkit,chromium' },
    detail: { type: 'boolean', default: false },
  },
});
const machineCount = Number(options.machines);
const rounds = Number(options.rounds);

// Installed once in the page. Per key: `ms`, from its event to the end of the first frame drawn
// after it (a requestAnimationFrame callback, then a task queued from it, which runs once that
// frame's style, layout and paint are done): the typed character is on the screen then. And
// `listMs`, from the event to the end of the first frame in which the list shows the machines
// for the new text (the list follows the field as soon as it can; see MachineList).
const INSTALL_PROBE = `
  if (!window.__kvKeys) {
    window.__kvKeys = [];
    const shownMachines = () => Number(document.querySelector('[data-testid="machine-panel"]')?.getAttribute('data-shown') ?? 0);
    const afterThisTask = (then) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => then(performance.now());
      channel.port2.postMessage(null);
    };
    const field = document.querySelector('input[aria-keyshortcuts]');
    const listFollows = () => document.querySelector('[data-filtered-for]')?.getAttribute('data-filtered-for') === field.value;
    field.addEventListener('keydown', (event) => {
      const start = event.timeStamp;
      const sample = { ms: null, listMs: null, rows: 0 };
      const frame = () => requestAnimationFrame(() => {
        afterThisTask((end) => {
          if (sample.ms === null) sample.ms = end - start;
          if (listFollows()) {
            sample.listMs = end - start;
            sample.rows = shownMachines();
            performance.measure('keystroke', { start, end });
            window.__kvKeys.push(sample);
          } else frame();
        });
      });
      frame();
    }, true);
  }
  return true;`;

// The list draws only the rows in view; the panel says how many machines it shows.
const SHOWN_ROWS = `return Number(document.querySelector('[data-testid="machine-panel"]')?.getAttribute('data-shown') ?? 0);`;

function keySequence() {
  const keys = [];
  for (let round = 0; round < rounds; round++) {
    for (const char of TYPED) keys.push(char);
    for (let i = 0; i < TYPED.length; i++) keys.push('\uE003'); // Backspace
  }
  return keys;
}

function percentiles(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95), worst: sorted[sorted.length - 1], over: sorted.filter((ms) => ms > 1000 / 60).length };
}

function summary(name, samples) {
  const line = (label, values) => {
    const { median, p95, worst, over } = percentiles(values);
    return `  ${label}: median ${median.toFixed(1)} ms, p95 ${p95.toFixed(1)} ms, worst ${worst.toFixed(1)} ms, over 16.7 ms: ${over} of ${values.length}`;
  };
  return [`${name}, ${samples.length} keystrokes:`, line('key to the frame that shows it', samples.map((s) => s.ms)),
    line('key to the frame with the filtered list', samples.map((s) => s.listMs))].join('\n');
}

async function inWindow(demoUrl, machines) {
  const home = mkdtempSync(path.join(tmpdir(), 'kelvane-keys-'));
  const driver = await WebKitDriver.start({
    ...process.env,
    XDG_DATA_HOME: home,
    XDG_CACHE_HOME: path.join(home, 'cache'),
    XDG_CONFIG_HOME: path.join(home, 'config'),
    NO_COLOR: '1',
  });
  try {
    await driver.startSession(findBinary('viewer'), ['--automation']);
    await driver.waitFor(`return document.getElementById('username') !== null;`, 'the sign-in form');
    await driver.fill('#server-url', demoUrl);
    await driver.fill('#username', DEMO_USER.username);
    await driver.fill('#password', DEMO_USER.password);
    await driver.click(await driver.find('button[type="submit"]'));
    await driver.waitFor(`${SHOWN_ROWS.replace(/;$/, '')} === ${machines};`, `${machines} machines`, 30000);
    await driver.execute(INSTALL_PROBE);
    const field = await driver.find('input[aria-keyshortcuts]');
    const keys = keySequence();
    for (let i = 0; i < keys.length; i++) {
      await driver.sessionCommand('POST', `/element/${field}/value`, { text: keys[i] });
      await driver.waitFor(`return window.__kvKeys.length >= ${i + 1};`, `keystroke ${i + 1}`, 5000);
    }
    const samples = await driver.execute('return window.__kvKeys;');
    const rows = await driver.execute(SHOWN_ROWS);
    if (rows !== machines && machines > 2) throw new Error(`after deleting the search, ${rows} rows are shown`);
    return samples;
  } finally {
    await driver.stop();
    rmSync(home, { recursive: true, force: true });
  }
}

async function inChromium(demoUrl, machines) {
  const site = await startStaticServer(distDir);
  const bridge = await startDevBridge({ origins: [site.origin] });
  const browser = await chromium.launch({
    executablePath: process.env.KV_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
    const url = new URL('/', site.origin);
    url.searchParams.set('kvBridge', bridge.url);
    url.searchParams.set('kvToken', bridge.token);
    await page.goto(url.toString());
    await page.getByLabel('Server URL').fill(demoUrl);
    await page.getByLabel('Username').fill(DEMO_USER.username);
    await page.getByLabel('Password', { exact: true }).fill(DEMO_USER.password);
    await page.getByRole('button', { name: 'Sign In' }).click();
    await page.waitForFunction((count) => document.querySelector('[data-testid="machine-panel"]')?.getAttribute('data-shown') === String(count), machines);
    await page.evaluate(`(() => { ${INSTALL_PROBE} })()`);
    const field = page.locator('input[aria-keyshortcuts]');
    await field.focus();
    const keys = keySequence();
    for (let i = 0; i < keys.length; i++) {
      await page.keyboard.press(keys[i] === '\uE003' ? 'Backspace' : keys[i]);
      await page.waitForFunction((count) => window.__kvKeys.length >= count, i + 1);
    }
    return await page.evaluate(() => window.__kvKeys);
  } finally {
    await browser.close();
    await bridge.stop();
    await site.stop();
  }
}

async function measure(machines) {
  const demo = await startDemoServer({ agent: 'none', extraArgs: ['--machines', String(machines), '--password-iterations', '1000'] });
  try {
    const results = {};
    for (const browser of options.browsers.split(',')) {
      results[browser] = browser === 'webkit' ? await inWindow(demo.url, machines) : await inChromium(demo.url, machines);
      await sleep(200);
    }
    return results;
  } finally {
    await demo.stop();
  }
}

const floor = await measure(2);
const full = await measure(machineCount);
for (const browser of options.browsers.split(',')) {
  const where = browser === 'webkit' ? 'window (WebKitGTK)' : 'Chromium';
  console.log(summary(`${where}, 2 machines (floor)`, floor[browser]));
  console.log(summary(`${where}, ${machineCount} machines`, full[browser]));
  if (options.detail) {
    const slowest = [...full[browser]].sort((a, b) => b.listMs - a.listMs).slice(0, 12);
    console.log('  slowest (key shown ms / list shown ms / machines shown after the key):', slowest.map((sample) => `${sample.ms.toFixed(0)}/${sample.listMs.toFixed(0)}/${sample.rows}`).join(' '));
  }
}
