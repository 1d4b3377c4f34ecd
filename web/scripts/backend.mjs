// Starts the real backend for the page outside the application window: the demo server and
// `kelvane-viewer --headless --dev-bridge`. Used by the end-to-end tests and `npm run dev`.
//
// Binaries, first match wins:
//   KV_VIEWER_BIN / KV_DEMO_SERVER_BIN   explicit paths
//   KV_BUILD_DIR                         {dir}/backend/kelvane-viewer, {dir}/demo/kelvane-demo-server
//   the newest of ../build*/backend/kelvane-viewer and ../build*/demo/kelvane-demo-server

import { spawn } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const webDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const repoDir = path.resolve(webDir, '..');

const BINARIES = {
  viewer: { env: 'KV_VIEWER_BIN', relative: 'backend/kelvane-viewer' },
  demo: { env: 'KV_DEMO_SERVER_BIN', relative: 'demo/kelvane-demo-server' },
};

/** @param {'viewer' | 'demo'} which */
export function findBinary(which) {
  const { env, relative } = BINARIES[which];
  const explicit = process.env[env];
  if (explicit) {
    if (!existsSync(explicit)) throw new Error(`${env}=${explicit} does not exist`);
    return path.resolve(explicit);
  }
  if (process.env.KV_BUILD_DIR) {
    const candidate = path.resolve(process.env.KV_BUILD_DIR, relative);
    if (!existsSync(candidate)) throw new Error(`KV_BUILD_DIR has no ${relative}`);
    return candidate;
  }
  const found = readdirSync(repoDir)
    .filter((name) => name === 'build' || name.startsWith('build-'))
    .map((name) => path.join(repoDir, name, relative))
    .filter((candidate) => existsSync(candidate))
    .sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs);
  if (found.length === 0) {
    throw new Error(
      `no ${relative} found: build it (cmake --build <build-dir> --target ${path.basename(relative)}) ` +
        `or set ${env} or KV_BUILD_DIR`,
    );
  }
  return found[0];
}

/**
 * Spawns a program and waits until one of its output lines matches `pattern`.
 * @param {string} binary
 * @param {string[]} args
 * @param {RegExp} pattern
 * @param {{ stream: 'stdout' | 'stderr', name: string, echo?: boolean, timeoutMs?: number, env?: Record<string, string> }} options
 */
function startAndWaitFor(binary, args, pattern, { stream, name, echo = false, timeoutMs = 20000, env = {} }) {
  const child = spawn(binary, args, { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  let output = '';
  const remember = (chunk) => {
    output = (output + chunk).slice(-20000);
    if (echo) process.stderr.write(chunk.replace(/^(?=.)/gm, `[${name}] `));
  };
  child.stdout.setEncoding('utf8').on('data', remember);
  child.stderr.setEncoding('utf8').on('data', remember);

  return new Promise((resolve, reject) => {
    let buffered = '';
    const timer = setTimeout(() => fail(new Error(`${name} did not start within ${timeoutMs} ms`)), timeoutMs);
    const fail = (error) => {
      clearTimeout(timer);
      child.kill('SIGKILL');
      reject(new Error(`${error.message}\n--- ${name} output ---\n${output}`));
    };
    child.once('error', fail);
    child.once('exit', (code, signal) => fail(new Error(`${name} ended early (${signal ?? code})`)));
    child[stream].on('data', function onData(chunk) {
      buffered += chunk;
      const match = buffered.match(pattern);
      if (!match) return;
      clearTimeout(timer);
      child.removeAllListeners('exit');
      child[stream].off('data', onData);
      resolve({ child, match, output: () => output });
    });
  });
}

/**
 * The demo server on a free loopback port (or `listen`), with its built-in agent.
 * @param {{ listen?: string, agent?: 'media' | 'test' | 'none', extraArgs?: string[], echo?: boolean }} [options]
 */
export async function startDemoServer({ listen = '127.0.0.1:0', agent = 'test', extraArgs = [], echo = false } = {}) {
  const args = ['--listen', listen, '--agent', agent, ...extraArgs];
  const { child, match } = await startAndWaitFor(findBinary('demo'), args, /listening on (\S+)/, {
    stream: 'stdout',
    name: 'demo server',
    echo,
  });
  return { process: child, url: match[1], stop: () => stopProcess(child) };
}

/**
 * `kelvane-viewer --headless --dev-bridge` accepting the page from `origins`; `env` is added to
 * this process's environment for it (e.g. `{ KV_PICTURE: 'native' }`: the backend decodes the
 * video itself and the page runs its native mode).
 * @param {{ origins: string[], port?: number, echo?: boolean, env?: Record<string, string> }} options
 */
export async function startDevBridge({ origins, port, echo = false, env = {} }) {
  const args = ['--headless', '--dev-bridge'];
  if (port !== undefined) args.push('--dev-bridge-port', String(port));
  for (const origin of origins) args.push('--dev-origin', origin);
  const { child, match } = await startAndWaitFor(
    findBinary('viewer'),
    args,
    /dev bridge: (ws:\/\/127\.0\.0\.1:\d+\/)\?token=([0-9a-f]{64})/,
    { stream: 'stderr', name: 'kelvane-viewer', echo, env },
  );
  // Standard input stays open: the headless process ends when it closes.
  return { process: child, url: match[1], token: match[2], stop: () => stopProcess(child) };
}

/** @param {import('node:child_process').ChildProcess} child */
export function stopProcess(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve(undefined);
    });
    child.stdin?.end();
    child.kill('SIGTERM');
  });
}

/**
 * `kelvane-viewer --headless` driven by JSON lines: `call(cmd, args)` answers a command's result
 * or throws its error text; `env` is added to this process's environment for it (e.g.
 * `{ KV_PICTURE: 'native' }`). Its log is left out.
 * @param {{ env?: Record<string, string> }} [options]
 */
export function startHeadlessViewer({ env = {} } = {}) {
  const child = spawn(findBinary('viewer'), ['--headless'], {
    stdio: ['pipe', 'pipe', 'ignore'],
    env: { ...process.env, ...env },
  });
  const pending = new Map();
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    const answer = JSON.parse(line);
    pending.get(answer.id)?.(answer);
    pending.delete(answer.id);
  });
  let nextId = 0;
  const call = (cmd, args = {}) =>
    new Promise((resolve, reject) => {
      const id = ++nextId;
      pending.set(id, (answer) => (answer.error ? reject(new Error(`${cmd}: ${answer.error}`)) : resolve(answer.ok)));
      child.stdin.write(JSON.stringify({ id, cmd, args }) + '\n');
    });
  return { process: child, call, stop: () => stopProcess(child) };
}
