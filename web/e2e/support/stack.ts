import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';

import { startDemoServer, startDevBridge } from '../../scripts/backend.mjs';
import { PAGE_POLICY, socketOrigin, withSources } from '../../scripts/contentPolicy.mjs';
import { startStaticServer } from '../../scripts/staticServer.mjs';

const distDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../dist');

export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

// Everything one end-to-end file needs: the demo server, the built page on a loopback origin,
// the viewer's development bridge accepting that origin, and Chromium.
export interface Stack {
  demoUrl: string;
  pageOrigin: string;
  pageUrl: (address?: string) => string;
  browser: Browser;
  stop: () => Promise<void>;
}

/**
 * Starts the stack; by default the demo server runs its scriptable test agent. `bridgeEnv` is
 * added to the bridge's environment.
 */
export async function startStack({
  agent = 'test',
  demoArgs = [] as string[],
  bridgeEnv = {} as Record<string, string>,
}: { agent?: 'test' | 'media'; demoArgs?: string[]; bridgeEnv?: Record<string, string> } = {}): Promise<Stack> {
  const stoppers: Array<() => Promise<unknown>> = [];
  const stop = async () => {
    for (const stopOne of stoppers.reverse()) await stopOne().catch(() => {});
  };
  try {
    const demo = await startDemoServer({ agent, extraArgs: ['--password-iterations', '1000', ...demoArgs] });
    stoppers.push(demo.stop);
    const site = await startStaticServer(distDir);
    stoppers.push(site.stop);
    const bridge = await startDevBridge({ origins: [site.origin], env: bridgeEnv });
    stoppers.push(bridge.stop);
    // The window's policy, with the development bridge's address as the one addition.
    site.useContentPolicy(withSources(PAGE_POLICY, { 'connect-src': [socketOrigin(bridge.url)] }));
    const browser = await chromium.launch({
      executablePath: process.env.KV_CHROMIUM ?? '/usr/bin/chromium',
      args: CHROMIUM_ARGS,
    });
    stoppers.push(() => browser.close());

    const pageUrl = (address = '/') => {
      const url = new URL(address, site.origin);
      url.searchParams.set('kvBridge', bridge.url);
      url.searchParams.set('kvToken', bridge.token);
      return url.toString();
    };
    return { demoUrl: demo.url, pageOrigin: site.origin, pageUrl, browser, stop };
  } catch (error) {
    await stop();
    throw error;
  }
}

// What the demo server itself answers, for comparing the page with it.
export async function serverError(demoUrl: string, route: string, body: unknown): Promise<string> {
  const response = await fetch(demoUrl + route, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  const parsed = (await response.json()) as { error?: string };
  if (response.ok || typeof parsed.error !== 'string') throw new Error(`${route} did not fail with an error text`);
  return parsed.error;
}

// Waits until the demo server lists its agent's machine as online, so that the page's next fetch
// sees it so.
export async function agentOnline(demoUrl: string, username: string, password: string) {
  const login = await fetch(`${demoUrl}/api/auth/login`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({ username, password }),
  });
  if (!login.ok) throw new Error(`signing in as ${username} failed: ${await login.text()}`);
  const { token } = (await login.json()) as { token: string };
  for (let attempt = 0; attempt < 200; attempt++) {
    const answer = await fetch(`${demoUrl}/api/machines`, { headers: { authorization: `Bearer ${token}` } });
    if (!answer.ok) throw new Error(`listing the machines failed: ${await answer.text()}`);
    const machines = (await answer.json()) as Array<{ is_online: boolean }>;
    if (machines.some((machine) => machine.is_online)) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error('the demo agent never came online');
}

// Fills the sign-in screen and submits it; with an e-mail address it registers first.
export async function submitCredentials(
  page: Page,
  { serverUrl, username, password, email }: { serverUrl: string; username: string; password: string; email?: string },
) {
  if (email !== undefined) await page.getByRole('button', { name: 'Register', exact: true }).click();
  await page.getByLabel('Server URL').fill(serverUrl);
  await page.getByLabel('Username').fill(username);
  if (email !== undefined) await page.getByLabel('Email').fill(email);
  await page.getByLabel('Password', { exact: true }).fill(password);
  await page.getByRole('button', { name: email !== undefined ? 'Create Account' : 'Sign In' }).click();
}

export function uniqueUser() {
  return `user-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
}

/**
 * Collects every Content-Security-Policy violation of the pages in `context`, across navigations,
 * as "<directive> <blocked address>" texts. The page must run without one.
 */
export async function recordPolicyViolations(context: BrowserContext): Promise<string[]> {
  const seen: string[] = [];
  await context.exposeBinding('kvPolicyViolation', (_source, text: string) => {
    seen.push(text);
  });
  await context.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (event) => {
      const report = (window as unknown as { kvPolicyViolation: (text: string) => void }).kvPolicyViolation;
      void report(`${event.effectiveDirective} ${event.blockedURI}`);
    });
  });
  return seen;
}
