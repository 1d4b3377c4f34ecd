// Screenshots of the sign-in screen and the machine list in both engines, for a look by eye:
// the application window (WebKitGTK, through WebKitWebDriver) and Chromium (playwright-core),
// each signed in to one demo server as its demo account, at the same 1280×800 content size.
//
//   node scripts/screenshots.mjs [output-dir]      (default /tmp/screens)
//
// Writes {webkit,chromium}-{signin,list,session}.png (the session: the demo desktop streamed by
// the demo server's media agent, once 30 frames have been decoded), then, with the toolbar pinned,
// {webkit,chromium}-session-{fit,1to1,fill,viewonly}.png for each scaling mode and view only.
// KV_SCREENSHOT_VIDEO=WxH[@FPS] sets the agent's picture (default 1280x720; a larger one shows 1:1
// scrolling). Needs the page built (npm run build), a viewer
// built with its window after that build, and the demo server (KV_BUILD_DIR or KV_VIEWER_BIN /
// KV_DEMO_SERVER_BIN, see backend.mjs). Without a display it runs itself under xvfb-run.

import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

import { findBinary, startDemoServer, startDevBridge, stopProcess } from './backend.mjs';
import { startStaticServer } from './staticServer.mjs';

const scriptPath = fileURLToPath(import.meta.url);
const distDir = path.resolve(path.dirname(scriptPath), '../dist');
const outputDir = path.resolve(process.argv[2] ?? '/tmp/screens');
const SIZE = { width: 1280, height: 800 };
const DEMO = { username: 'demo', password: 'kelvane-demo' };
const TIMEOUT_MS = 30000;

const stoppers = [];

async function shootChromium(demoUrl) {
  const site = await startStaticServer(distDir);
  stoppers.push(site.stop);
  const bridge = await startDevBridge({ origins: [site.origin] });
  stoppers.push(bridge.stop);
  const browser = await chromium.launch({
    executablePath: process.env.KV_CHROMIUM ?? '/usr/bin/chromium',
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run'],
  });
  stoppers.push(() => browser.close());
  const page = await browser.newPage({ viewport: SIZE });
  const url = new URL('/', site.origin);
  url.searchParams.set('kvBridge', bridge.url);
  url.searchParams.set('kvToken', bridge.token);
  await page.goto(url.toString());
  await page.getByText('Sign in to continue').waitFor();
  await page.screenshot({ path: path.join(outputDir, 'chromium-signin.png') });

  await page.getByLabel('Server URL').fill(demoUrl);
  await page.getByLabel('Username').fill(DEMO.username);
  await page.getByLabel('Password', { exact: true }).fill(DEMO.password);
  await page.getByRole('button', { name: 'Sign In' }).click();
  await page.getByText('1 of 2 online').waitFor({ timeout: TIMEOUT_MS });
  await page.mouse.move(0, 0);
  await page.screenshot({ path: path.join(outputDir, 'chromium-list.png') });

  await page.getByText('Demo Desktop').click();
  await page.waitForFunction(THIRTY_FRAMES_SHOWN, null, { timeout: TIMEOUT_MS });
  await page.screenshot({ path: path.join(outputDir, 'chromium-session.png') });

  await page.mouse.move(640, 20);
  await page.getByRole('button', { name: 'Pin toolbar' }).click();
  for (const [label, name] of MODE_SHOTS) {
    await page.getByRole('button', { name: label, exact: true }).click();
    await page.waitForTimeout(500);
    await page.screenshot({ path: path.join(outputDir, `chromium-session-${name}.png`) });
  }
  await page.getByRole('button', { name: 'Fit', exact: true }).click();
  await page.getByRole('button', { name: 'View only', exact: true }).click();
  await page.waitForTimeout(500);
  await page.screenshot({ path: path.join(outputDir, 'chromium-session-viewonly.png') });
  await page.getByRole('button', { name: 'View only on (no input is sent)', exact: true }).click();
}

// Toolbar button label and file name part of each scaling mode.
const MODE_SHOTS = [
  ['Fit', 'fit'],
  ['1:1', '1to1'],
  ['Fill', 'fill'],
];

// True once the session screen's figures show a decoded-frame count (it moves in steps of 30).
const THIRTY_FRAMES_SHOWN = `(() => {
  const figures = document.querySelector('[data-testid="stream-figures"]');
  return Boolean(figures && /[1-9]\\d* frames/.test(figures.textContent));
})()`;

async function shootWebKit(demoUrl) {
  const home = mkdtempSync(path.join(tmpdir(), 'kv-screens-'));
  stoppers.push(async () => rmSync(home, { recursive: true, force: true }));
  const port = await freePort();
  const driver = spawn('/usr/bin/WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, XDG_DATA_HOME: path.join(home, 'data'), XDG_CACHE_HOME: path.join(home, 'cache'), XDG_CONFIG_HOME: path.join(home, 'config'), NO_COLOR: '1' },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  stoppers.push(() => stopProcess(driver));
  const webdriver = new WebDriverClient(`http://127.0.0.1:${port}`);
  await until(() => webdriver.call('GET', '/status').then(() => true, () => false), 'WebKitWebDriver to answer');

  await webdriver.startSession(findBinary('viewer'));
  stoppers.push(() => webdriver.endSession());
  await webdriver.sessionCall('POST', '/window/rect', SIZE);
  await until(() => webdriver.find(xpathText('Sign in to continue')), 'the sign-in screen');
  await fitContentTo(webdriver, SIZE);
  writeFileSync(path.join(outputDir, 'webkit-signin.png'), await webdriver.screenshot());

  for (const [label, value] of [['Server URL', demoUrl], ['Username', DEMO.username], ['Password', DEMO.password]]) {
    const field = await webdriver.find(`//input[@id=//label[normalize-space()="${label}"]/@for]`);
    await webdriver.element('POST', field, '/clear');
    await webdriver.element('POST', field, '/value', { text: value });
  }
  await webdriver.element('POST', await webdriver.find('//button[normalize-space()="Sign In"]'), '/click');
  await until(() => webdriver.find(xpathText('1 of 2 online')), 'the machine list');
  await settled(webdriver);
  writeFileSync(path.join(outputDir, 'webkit-list.png'), await webdriver.screenshot());

  await webdriver.element('POST', await webdriver.find(xpathText('Demo Desktop')), '/click');
  await until(
    () => webdriver.sessionCall('POST', '/execute/sync', { script: `return ${THIRTY_FRAMES_SHOWN}`, args: [] }),
    'the first 30 decoded frames',
  );
  writeFileSync(path.join(outputDir, 'webkit-session.png'), await webdriver.screenshot());

  // The toolbar shows for the first seconds; pinned, it stays for the shots of each mode.
  const click = async (xpath) => webdriver.element('POST', await webdriver.find(xpath), '/click');
  await click('//button[@aria-label="Pin toolbar"]');
  for (const [label, name] of MODE_SHOTS) {
    await click(`//button[normalize-space()="${label}"]`);
    await new Promise((resolve) => setTimeout(resolve, 500));
    await settled(webdriver);
    writeFileSync(path.join(outputDir, `webkit-session-${name}.png`), await webdriver.screenshot());
  }
  await click('//button[normalize-space()="Fit"]');
  await click('//button[@aria-label="View only"]');
  await new Promise((resolve) => setTimeout(resolve, 500));
  await settled(webdriver);
  writeFileSync(path.join(outputDir, 'webkit-session-viewonly.png'), await webdriver.screenshot());
  await click('//button[@aria-label="View only on (no input is sent)"]');
}

// The window's frame is set, not its content: grow it by what the frame takes, so the page gets
// the same viewport as Chromium's.
async function fitContentTo(webdriver, size) {
  const inner = await webdriver.sessionCall('POST', '/execute/sync', {
    script: 'return [window.innerWidth, window.innerHeight]',
    args: [],
  });
  await webdriver.sessionCall('POST', '/window/rect', {
    width: size.width + (size.width - inner[0]),
    height: size.height + (size.height - inner[1]),
  });
  await until(async () => {
    const now = await webdriver.sessionCall('POST', '/execute/sync', { script: 'return [innerWidth, innerHeight]', args: [] });
    return now[0] === size.width && now[1] === size.height;
  }, 'the window to take its size');
  await settled(webdriver);
}

// Two animation frames: whatever changed has been laid out and painted.
function settled(webdriver) {
  return webdriver.sessionCall('POST', '/execute/async', {
    script: 'const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
    args: [],
  });
}

class WebDriverClient {
  constructor(base) {
    this.base = base;
    this.session = null;
  }

  async call(method, route, body) {
    const response = await fetch(this.base + route, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) throw new Error(`WebDriver ${method} ${route}: ${answer.value?.error}: ${answer.value?.message}`);
    return answer.value;
  }

  sessionCall(method, route, body) {
    return this.call(method, `/session/${this.session}${route}`, body);
  }

  async startSession(binary) {
    const value = await this.call('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } } },
    });
    this.session = value.sessionId;
  }

  async endSession() {
    if (this.session) await this.call('DELETE', `/session/${this.session}`);
    this.session = null;
  }

  /** The first element the XPath finds, or null. */
  async find(xpath) {
    const found = await this.sessionCall('POST', '/elements', { using: 'xpath', value: xpath });
    return found.length ? Object.values(found[0])[0] : null;
  }

  element(method, id, route, body) {
    return this.sessionCall(method, `/element/${id}${route}`, body ?? {});
  }

  async screenshot() {
    return Buffer.from(await this.sessionCall('GET', '/screenshot'), 'base64');
  }
}

const xpathText = (text) => `//*[normalize-space()="${text}"]`;

async function until(probe, what) {
  const deadline = Date.now() + TIMEOUT_MS;
  while (Date.now() < deadline) {
    if (await probe()) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function demoAgentOnline(demoUrl) {
  const login = await fetch(`${demoUrl}/api/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(DEMO),
  });
  const { token } = await login.json();
  await until(async () => {
    const machines = await (await fetch(`${demoUrl}/api/machines`, { headers: { authorization: `Bearer ${token}` } })).json();
    return machines.some((machine) => machine.is_online);
  }, 'the demo agent');
}

// Last, so that every declaration above is initialised before the top-level await runs.
if (!process.env.DISPLAY) {
  const run = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1400x1000x24', process.execPath, scriptPath, ...process.argv.slice(2)], {
    stdio: 'inherit',
  });
  process.exit(run.status ?? 1);
}
try {
  mkdirSync(outputDir, { recursive: true });
  const video = process.env.KV_SCREENSHOT_VIDEO ? ['--video', process.env.KV_SCREENSHOT_VIDEO] : [];
  const demo = await startDemoServer({ agent: 'media', extraArgs: ['--password-iterations', '1000', ...video] });
  stoppers.push(demo.stop);
  await demoAgentOnline(demo.url);

  await shootChromium(demo.url);
  await shootWebKit(demo.url);
  console.log(`screenshots in ${outputDir}`);
} finally {
  for (const stop of stoppers.reverse()) await stop().catch(() => {});
}
