import path from 'node:path';
import { fileURLToPath } from 'node:url';

import type { BrowserContext, Page } from 'playwright-core';

import { agentOnline, recordPolicyViolations, startStack, type Stack } from './stack';

// The demo server's built-in account; its machine "demo-desktop" is served by the media agent.
export const DEMO_USER = { username: 'demo', password: 'kelvane-demo' };

export interface SessionStack extends Stack {
  agent: AgentControl;
}

/** The demo server with its media agent and test control, the built page, the bridge, Chromium. */
export async function startSessionStack({
  video = '1280x720@30',
  extraArgs = [] as string[],
  bridgeEnv = {} as Record<string, string>,
} = {}): Promise<SessionStack> {
  const stack = await startStack({
    agent: 'media',
    demoArgs: ['--test-control', '--video', video, ...extraArgs],
    bridgeEnv,
  });
  return { ...stack, agent: new AgentControl(stack.demoUrl) };
}

/** The demo server's /test/ endpoints: what the agent received, and messages sent as the agent. */
export class AgentControl {
  constructor(private readonly base: string) {}

  /** Opened plaintexts (hex) of the latest session, once at least `count` have arrived. */
  async received(count = 0, timeoutMs = 10000): Promise<string[]> {
    const response = await fetch(`${this.base}/test/agent/received?count=${count}&timeout_ms=${timeoutMs}`);
    const body = (await response.json()) as { plaintexts?: string[] };
    return body.plaintexts ?? [];
  }

  /** Waits until the agent received plaintexts that satisfy `done`; returns them. */
  async receivedUntil(done: (plaintexts: string[]) => boolean, timeoutMs = 10000): Promise<string[]> {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const plaintexts = await this.received(0, 0);
      if (done(plaintexts) || Date.now() > deadline) return plaintexts;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  async events(type: string, count = 1, timeoutMs = 10000): Promise<Array<{ type: string; [key: string]: unknown }>> {
    const response = await fetch(`${this.base}/test/agent/events?type=${type}&count=${count}&timeout_ms=${timeoutMs}`);
    const body = (await response.json()) as { events: Array<{ type: string }> };
    return body.events.filter((event) => event.type === type);
  }

  async sendSealed(hex: string): Promise<void> {
    const response = await fetch(`${this.base}/test/agent/send`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ hex }),
    });
    if (!response.ok) throw new Error(`agent send failed: ${await response.text()}`);
  }

  /** The media agent streams at this size from its next frame on. */
  async setVideoSize(width: number, height: number): Promise<void> {
    const response = await fetch(`${this.base}/test/agent/video`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ width, height }),
    });
    if (!response.ok) throw new Error(`agent video size failed: ${await response.text()}`);
  }

  async reset(): Promise<void> {
    await fetch(`${this.base}/test/agent/reset`, { method: 'POST' });
  }
}

/** Records every status text the session screen shows (shared with the window's tests). */
const STATUS_RECORDER = path.join(path.dirname(fileURLToPath(import.meta.url)), 'statusRecorder.js');

export async function newSessionContext(
  stack: SessionStack,
  { viewport = { width: 1280, height: 800 }, deviceScaleFactor = 1 } = {},
): Promise<{ context: BrowserContext; page: Page; policyViolations: string[] }> {
  const context = await stack.browser.newContext({ viewport, deviceScaleFactor, acceptDownloads: true });
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: stack.pageOrigin });
  await context.addInitScript({ path: STATUS_RECORDER });
  const policyViolations = await recordPolicyViolations(context);
  const page = await context.newPage();
  return { context, page, policyViolations };
}

/** Signs in as the demo user and opens the session of the demo desktop from the machine list. */
export async function openDemoSession(stack: SessionStack, page: Page): Promise<void> {
  await agentOnline(stack.demoUrl, DEMO_USER.username, DEMO_USER.password);
  await page.goto(stack.pageUrl());
  await page.getByLabel('Server URL').fill(stack.demoUrl);
  await page.getByLabel('Username').fill(DEMO_USER.username);
  await page.getByLabel('Password', { exact: true }).fill(DEMO_USER.password);
  await page.getByRole('button', { name: 'Sign In' }).click();
  const row = page.getByTestId('machine-row').filter({ hasText: 'Demo Desktop' });
  await row.filter({ hasText: 'Online' }).waitFor({ timeout: 15000 });
  await page.getByText('Demo Desktop').click();
  await page.waitForURL(/\/session\/[^?]+\?sessionId=/);
}

export const hex = (bytes: ArrayLike<number>) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
