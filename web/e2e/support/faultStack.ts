import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium, type BrowserContext, type Page } from 'playwright-core';

import { startDemoServer, startDevBridge } from '../../scripts/backend.mjs';
import { startStaticServer } from '../../scripts/staticServer.mjs';
import { AgentControl, DEMO_USER } from './sessionStack';
import { CHROMIUM_ARGS, agentOnline, type Stack } from './stack';

const distDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../dist');
const STATUS_RECORDER = path.join(path.dirname(fileURLToPath(import.meta.url)), 'statusRecorder.js');

/** The media agent's two video sources: its own OpenH264 encoder, or a file made with x264. */
export type Encoder = 'openh264' | 'x264';

export const VIDEO = { width: 640, height: 360, fps: 30 };

/**
 * A demo server that can be killed and started again on the same address with the same state
 * file (accounts, tokens and sessions survive), with the page, the viewer's development bridge and
 * Chromium around it.
 */
export interface FaultStack extends Omit<Stack, 'demoUrl'> {
  demoUrl: string;
  agent: AgentControl;
  /** Kills the demo server at once (SIGKILL): every connection to it breaks. */
  killServer(): Promise<void>;
  /** Starts it again on the same address with the same state, and `extraArgs` this time. */
  startServer(extraArgs?: string[]): Promise<void>;
  /** A fault control of the latest viewer connection. */
  fault(route: string, body?: unknown): Promise<unknown>;
}

/** `extraArgs`: more options for the demo server (its agent's key-frame interval, protocol, ...). */
export async function startFaultStack(encoder: Encoder, extraArgs: string[] = []): Promise<FaultStack> {
  const work = mkdtempSync(path.join(tmpdir(), 'kelvane-faults-'));
  const stoppers: Array<() => Promise<unknown>> = [async () => rmSync(work, { recursive: true, force: true })];
  const stop = async () => {
    for (const stopOne of stoppers.reverse()) await stopOne().catch(() => {});
  };
  try {
    const demoArgs = [
      '--test-control',
      '--password-iterations', '1000',
      '--state-file', path.join(work, 'state.json'),
      '--video', `${VIDEO.width}x${VIDEO.height}@${VIDEO.fps}`,
      ...extraArgs,
    ];
    if (encoder === 'x264') demoArgs.push('--video-file', makeX264File(work));
    const listen = `127.0.0.1:${await freePort()}`;
    let demo = await startDemoServer({ listen, agent: 'media', extraArgs: demoArgs });
    stoppers.push(() => demo.stop());
    const site = await startStaticServer(distDir);
    stoppers.push(site.stop);
    const bridge = await startDevBridge({ origins: [site.origin] });
    stoppers.push(bridge.stop);
    const browser = await chromium.launch({ executablePath: process.env.KV_CHROMIUM ?? '/usr/bin/chromium', args: CHROMIUM_ARGS });
    stoppers.push(() => browser.close());

    const pageUrl = (address = '/') => {
      const url = new URL(address, site.origin);
      url.searchParams.set('kvBridge', bridge.url);
      url.searchParams.set('kvToken', bridge.token);
      return url.toString();
    };
    const demoUrl = demo.url;
    return {
      demoUrl,
      pageOrigin: site.origin,
      pageUrl,
      browser,
      stop,
      agent: new AgentControl(demoUrl),
      async killServer() {
        demo.process.kill('SIGKILL');
        await new Promise((resolve) => demo.process.once('exit', resolve));
      },
      async startServer(extraArgs: string[] = []) {
        demo = await startDemoServer({ listen, agent: 'media', extraArgs: [...demoArgs, ...extraArgs] });
      },
      async fault(route, body = {}) {
        const response = await fetch(`${demoUrl}${route}`, {
          method: 'POST',
          headers: { 'content-type': 'application/json' },
          body: JSON.stringify(body),
        });
        if (!response.ok) throw new Error(`${route} failed: ${response.status} ${await response.text()}`);
        return response.json();
      },
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

/**
 * An x264 stream as a user's agent would send it: Constrained Baseline, an IDR picture every 30
 * frames, access unit delimiters; four seconds of a moving test picture, played in a loop.
 */
export function makeX264File(dir: string): string {
  const file = path.join(dir, 'x264.h264');
  execFileSync('ffmpeg', [
    '-hide_banner', '-loglevel', 'error', '-y',
    '-f', 'lavfi', '-i', `testsrc2=size=${VIDEO.width}x${VIDEO.height}:rate=${VIDEO.fps}`, '-frames:v', '120',
    '-pix_fmt', 'yuv420p', '-c:v', 'libx264', '-profile:v', 'baseline', '-tune', 'zerolatency',
    '-x264-params', 'keyint=30:min-keyint=30:scenecut=0:aud=1', '-f', 'h264', file,
  ]);
  return file;
}

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address() as { port: number };
      server.close(() => resolve(port));
    });
  });
}

export async function newFaultContext(stack: FaultStack): Promise<{ context: BrowserContext; page: Page }> {
  const context = await stack.browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: stack.pageOrigin });
  await context.addInitScript({ path: STATUS_RECORDER });
  const page = await context.newPage();
  return { context, page };
}

/** Signs in as the demo user and opens the demo desktop's session from the machine list. */
export async function openSession(stack: FaultStack, page: Page): Promise<void> {
  await agentOnline(stack.demoUrl, DEMO_USER.username, DEMO_USER.password);
  await page.goto(stack.pageUrl());
  await page.getByLabel('Server URL').fill(stack.demoUrl);
  await page.getByLabel('Username').fill(DEMO_USER.username);
  await page.getByLabel('Password', { exact: true }).fill(DEMO_USER.password);
  await page.getByRole('button', { name: 'Sign In' }).click();
  await page.getByTestId('machine-row').filter({ hasText: 'Demo Desktop' }).filter({ hasText: 'Online' }).waitFor({ timeout: 20000 });
  await page.getByText('Demo Desktop').click();
  await page.waitForURL(/\/session\/[^?]+\?sessionId=/);
}
