// A WebKitWebDriver process on 127.0.0.1 and one WebDriver session on it, which starts the
// application's window (`kelvane-viewer --automation`). Plain fetch against the W3C WebDriver
// HTTP API; used by the run script without a display and by the decode latency benchmark.

import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const DRIVER = process.env.KV_WEBKIT_DRIVER ?? '/usr/bin/WebKitWebDriver';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function freeLoopbackPort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

export class WebKitDriver {
  /** @param {import('node:child_process').ChildProcess} process @param {number} port */
  constructor(process, port) {
    this.process = process;
    this.base = `http://127.0.0.1:${port}`;
    this.session = null;
    this.exited = new Promise((resolve) => process.once('exit', resolve));
  }

  /** Starts the driver with `env` (the environment the window inherits) and waits for it. */
  static async start(env) {
    const port = await freeLoopbackPort();
    const child = spawn(DRIVER, [`--port=${port}`, '--host=127.0.0.1'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => {
      stderr = (stderr + chunk).slice(-4000);
    });
    const failed = new Promise((_, reject) => {
      child.once('error', (error) => reject(new Error(`cannot start ${DRIVER}: ${error.message}`)));
      child.once('exit', (code) => reject(new Error(`${DRIVER} ended (status ${code}): ${stderr.trim()}`)));
    });
    failed.catch(() => {});
    const driver = new WebKitDriver(child, port);
    for (let attempt = 0; attempt < 200; attempt++) {
      const ready = await Promise.race([
        fetch(`${driver.base}/status`).then((response) => response.ok, () => false),
        failed,
      ]);
      if (ready) return driver;
      await sleep(25);
    }
    await driver.stop();
    throw new Error(`${DRIVER} did not answer on port ${port}`);
  }

  /** The "value" of one command's answer; throws with the driver's error text. */
  async command(method, path, body) {
    const response = await fetch(this.base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await response.text();
    let value;
    try {
      value = JSON.parse(text).value;
    } catch {
      throw new Error(`WebDriver ${method} ${path}: unreadable answer ${text.slice(0, 200)}`);
    }
    if (!response.ok) {
      const reason = value && typeof value === 'object' ? `${value.error}: ${value.message}` : text;
      throw new Error(`WebDriver ${method} ${path} failed: ${reason}`);
    }
    return value;
  }

  sessionCommand(method, path, body) {
    if (!this.session) throw new Error('no WebDriver session');
    return this.command(method, `/session/${this.session}${path}`, body);
  }

  /** Starts `binary` with `args` and attaches to its window. */
  async startSession(binary, args) {
    const value = await this.command('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    this.session = value.sessionId;
  }

  /** Runs `script` (a function body) in the page and returns what it returns. */
  execute(script, args = []) {
    return this.sessionCommand('POST', '/execute/sync', { script, args });
  }

  async find(css) {
    const value = await this.sessionCommand('POST', '/element', { using: 'css selector', value: css });
    return value[ELEMENT];
  }

  async findByXPath(xpath) {
    const value = await this.sessionCommand('POST', '/element', { using: 'xpath', value: xpath });
    return value[ELEMENT];
  }

  async fill(css, text) {
    const element = await this.find(css);
    await this.sessionCommand('POST', `/element/${element}/clear`, {});
    await this.sessionCommand('POST', `/element/${element}/value`, { text });
  }

  click(element) {
    return this.sessionCommand('POST', `/element/${element}/click`, {});
  }

  /** A PNG of the window's page, as bytes. */
  async screenshot() {
    return Buffer.from(await this.sessionCommand('GET', '/screenshot'), 'base64');
  }

  /** Polls `script` until it returns something truthy; returns that. */
  async waitFor(script, what, timeoutMs = 20000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const value = await this.execute(script).catch(() => null);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
      await sleep(100);
    }
  }

  /** Ends the session (the window closes and the application ends), then the driver. */
  async stop() {
    if (this.session) {
      await this.command('DELETE', `/session/${this.session}`).catch(() => {});
      this.session = null;
    }
    if (this.process.exitCode === null && this.process.signalCode === null) {
      this.process.kill('SIGTERM');
      const timer = setTimeout(() => this.process.kill('SIGKILL'), 5000);
      await this.exited;
      clearTimeout(timer);
    }
  }
}
