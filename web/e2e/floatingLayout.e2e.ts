import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { overlapping, shownFloating } from './support/floating';
import { newSessionContext, openDemoSession, startSessionStack, type SessionStack } from './support/sessionStack';

// The elements floating over the picture, laid out by a real browser: where the window draws the
// picture it leaves their rectangles to the page, so one covering another would hide part of it.

let stack: SessionStack;

beforeAll(async () => {
  stack = await startSessionStack();
});

afterAll(async () => {
  await stack?.stop();
});

const statuses = (page: Page) => page.evaluate(() => (window as unknown as { __statuses: string[] }).__statuses);

/** Brings the toolbar back with the pointer near the top edge, as a user would, and pins it there. */
async function pinToolbar(page: Page, width: number) {
  await page.mouse.move(width / 2, 30);
  await page.mouse.move(width / 2 + 2, 32);
  await page.getByTestId('session-toolbar').and(page.locator('[data-visible="true"]')).waitFor();
  await page.getByRole('button', { name: 'Pin toolbar', exact: true }).click();
}

async function openKeysMenu(page: Page) {
  await page.getByRole('button', { name: 'Special keys', exact: true }).click();
  await page.getByRole('menu', { name: 'Special keys' }).waitFor();
}

/** What is shown, once nothing moves any more (the toolbar and the figures fade, texts change width). */
async function settledFloating(page: Page) {
  let last = JSON.stringify(await shownFloating(page));
  await expect
    .poll(async () => {
      const now = JSON.stringify(await shownFloating(page));
      const still = now === last;
      last = now;
      return still;
    })
    .toBe(true);
  return shownFloating(page);
}

describe('the floating elements of the session screen', () => {
  it.each([
    { width: 1400, height: 1000 },
    { width: 1024, height: 768 },
    { width: 800, height: 600 },
  ])('cover none of each other at $width×$height', async (viewport) => {
    const { context, page, policyViolations } = await newSessionContext(stack, { viewport });
    try {
      await openDemoSession(stack, page);
      await expect.poll(() => statuses(page), { timeout: 20000 }).toContain('Receiving frames');
      // Every figure known, so that the panel is as wide as it gets, and the verification code.
      await page.getByTestId('picture-size').waitFor({ timeout: 20000 });
      await page.getByTestId('remote-stats').waitFor({ timeout: 20000 });
      await page.getByTestId('verification-code').waitFor({ timeout: 20000 });

      // The toolbar pinned with its keyboard menu open, a recording running, and the keyboard
      // released, whose note stays (the first hint goes after a few seconds).
      await pinToolbar(page, viewport.width);
      await page.getByRole('button', { name: 'Record session', exact: true }).click();
      await page.getByTestId('rec-badge').waitFor();
      await page.keyboard.press('Control+Alt+Shift');
      await page.getByText(/^Keyboard released/).waitFor();
      await openKeysMenu(page);
      const busy = await settledFloating(page);
      expect(busy.map((element) => element.name)).toEqual(
        expect.arrayContaining([
          'session-toolbar',
          'menu',
          'rec-badge',
          'keyboard-hint',
          'stream-figures',
          'connection-figures',
          'remote-stats',
          'channel-trust-box',
        ]),
      );
      expect(overlapping(busy), JSON.stringify(busy)).toEqual([]);

      // View only: its badge at the top, no keyboard note.
      await page.getByRole('button', { name: 'View only', exact: true }).click();
      await page.getByTestId('view-only-badge').waitFor();
      await openKeysMenu(page);
      const viewOnly = await settledFloating(page);
      expect(viewOnly.map((element) => element.name)).toContain('view-only-badge');
      expect(overlapping(viewOnly), JSON.stringify(viewOnly)).toEqual([]);
    } finally {
      await context.close();
    }
    expect(policyViolations).toEqual([]);
  });
});
