import path from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import {
  agentOnline,
  recordPolicyViolations,
  serverError,
  startStack,
  submitCredentials,
  uniqueUser,
  type Stack,
} from './support/stack';

// Screenshots for a look by eye, when KV_E2E_SCREENSHOTS names a directory.
const screenshotDir = process.env.KV_E2E_SCREENSHOTS;

let stack: Stack;
let context: BrowserContext;
let page: Page;
let policyViolations: string[];

beforeAll(async () => {
  stack = await startStack();
});

afterAll(async () => {
  await stack?.stop();
});

beforeEach(async () => {
  context = await stack.browser.newContext({ viewport: { width: 1280, height: 800 } });
  policyViolations = await recordPolicyViolations(context);
  page = await context.newPage();
});

afterEach(async () => {
  await context?.close();
  // Everything the page does stays within its Content-Security-Policy.
  expect(policyViolations).toEqual([]);
});

async function shoot(name: string) {
  if (screenshotDir) await page.screenshot({ path: path.join(screenshotDir, `kelvane-${name}.png`) });
}

async function registerNewUser() {
  const username = uniqueUser();
  const password = 'correct horse';
  await page.goto(stack.pageUrl());
  await submitCredentials(page, { serverUrl: stack.demoUrl, username, password, email: `${username}@example.com` });
  await page.getByText('My Computers').waitFor();
  return { username, password };
}

const rows = () => page.getByTestId('machine-row');

describe('the page against the real backend', () => {
  it('registers, lists the machines online first, filters them and opens a session', async () => {
    await page.goto(stack.pageUrl());
    await page.getByText('Sign in to continue').waitFor();
    await shoot('sign-in');

    const username = uniqueUser();
    await submitCredentials(page, {
      serverUrl: stack.demoUrl,
      username,
      password: 'correct horse',
      email: `${username}@example.com`,
    });
    // Signed in first: the account exists only once the page's register call has answered.
    await page.getByText('My Computers').waitFor();
    await agentOnline(stack.demoUrl, username, 'correct horse');
    await expect.poll(() => page.getByText('1 of 2 online').count(), { timeout: 15000 }).toBe(1);
    await page.getByRole('button', { name: 'Refresh' }).click();
    await expect.poll(() => rows().allInnerTexts()).toEqual([
      expect.stringMatching(/^Demo Desktop\n.*\nOnline$/),
      expect.stringMatching(/^Office Laptop\nWindows 11 Pro 23H2 · Last seen .+\nOffline$/),
    ]);
    expect(await page.locator('header').innerText()).toContain(username);
    await shoot('machine-list');

    await page.getByPlaceholder('Search machines...').fill('LAPTOP');
    await expect.poll(() => rows().count()).toBe(1);
    expect(await rows().first().innerText()).toMatch(/^Office Laptop/);
    expect(await page.getByText('1 of 2 online').count()).toBe(1);
    await page.getByPlaceholder('Search machines...').fill('');

    await page.getByText('Demo Desktop').click();
    await page.waitForURL(/\/session\/demo-desktop\?sessionId=[^&]+$/);
  });

  it('shows the server error text of a failed sign-in', async () => {
    const username = uniqueUser();
    const expected = await serverError(stack.demoUrl, '/api/auth/login', { username, password: 'wrong' });
    await page.goto(stack.pageUrl());
    await submitCredentials(page, { serverUrl: stack.demoUrl, username, password: 'wrong' });
    const alert = page.getByRole('alert');
    await alert.waitFor();
    expect(await alert.innerText()).toBe(expected);
    expect(await page.getByLabel('Username').inputValue()).toBe(username);
  });

  it('shows the backend error text when the server cannot be reached', async () => {
    await page.goto(stack.pageUrl());
    await submitCredentials(page, { serverUrl: 'http://127.0.0.1:1', username: 'x', password: 'y' });
    const alert = page.getByRole('alert');
    await alert.waitFor();
    expect(await alert.innerText()).toMatch(/^Connection failed: /);
  });

  it('keeps the sign-in across a reload and the server address across a sign-out', async () => {
    const { username } = await registerNewUser();
    await page.reload();
    await page.getByText('My Computers').waitFor();
    expect(await page.locator('header').innerText()).toContain(username);

    await page.getByRole('button', { name: 'Sign out' }).click();
    await page.getByText('Sign in to continue').waitFor();
    expect(await page.getByLabel('Server URL').inputValue()).toBe(stack.demoUrl);
    expect(await page.getByLabel('Username').inputValue()).toBe('');
    const stored = await page.evaluate(() => localStorage.getItem('auth-storage'));
    expect(JSON.parse(stored!)).toEqual({
      state: { token: null, userId: null, username: null, serverUrl: stack.demoUrl },
      version: 0,
    });

    await page.reload();
    await page.getByText('Sign in to continue').waitFor();
    expect(await page.getByLabel('Server URL').inputValue()).toBe(stack.demoUrl);
  });

  // (eval is checked in the window's test: code run through Chromium's DevTools may always eval.)
  it('runs under the content policy: no inline script, no script from another origin', async () => {
    await page.goto(stack.pageUrl());
    await page.getByText('Sign in to continue').waitFor();
    const outcome = await page.evaluate(async () => {
      const marks = window as unknown as { inlineRan?: boolean };
      const inline = document.createElement('script');
      inline.textContent = 'window.inlineRan = true;';
      document.head.append(inline);
      const foreign = document.createElement('script');
      foreign.src = 'http://localhost:1/x.js';
      const foreignBlocked = new Promise((resolve) => (foreign.onerror = () => resolve(true)));
      document.head.append(foreign);
      await foreignBlocked;
      return { inlineRan: marks.inlineRan === true };
    });
    expect(outcome).toEqual({ inlineRan: false });
    await expect.poll(() => [...policyViolations].sort()).toEqual([
      'script-src-elem http://localhost:1/x.js',
      'script-src-elem inline',
    ]);
    policyViolations.length = 0;
  });
});
