import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { DEMO_USER } from './support/sessionStack';
import { agentOnline } from './support/stack';
import { newFaultContext, startFaultStack, type FaultStack } from './support/faultStack';

// Everyday use against the demo server with 500 machines, on a fixed address and a state file so
// that it can be restarted with its agent on the older protocol: the list from the keyboard,
// stars and recent machines and settings across a restart of the page, the warning when a machine
// that gave each direction its own key answers only with a shared one, and the page in German.

const MACHINES = 500;
let stack: FaultStack;
let context: BrowserContext;

beforeAll(async () => {
  stack = await startFaultStack('openh264', ['--machines', String(MACHINES)]);
  ({ context } = await newFaultContext(stack));
}, 60000);

afterAll(async () => {
  await context?.close();
  await stack?.stop();
});

const statuses = (page: Page) => page.evaluate(() => (window as unknown as { __statuses: string[] }).__statuses);
const rows = (page: Page) => page.getByTestId('machine-row');
/** How many machines the list shows (it draws only the rows in view). */
const shownCount = (page: Page) =>
  page.getByTestId('machine-panel').getAttribute('data-shown', { timeout: 20000 }).then(Number, () => 0);

/** A restart of the page: a new tab on the same storage, at the root address. */
async function restartedPage(): Promise<Page> {
  for (const open of context.pages()) await open.close();
  const page = await context.newPage();
  await page.goto(stack.pageUrl());
  return page;
}

async function signIn(page: Page) {
  await page.getByLabel('Server URL').fill(stack.demoUrl);
  await page.getByLabel('Username').fill(DEMO_USER.username);
  await page.getByLabel('Password', { exact: true }).fill(DEMO_USER.password);
  await page.getByRole('button', { name: 'Sign In' }).click();
  await expect.poll(() => shownCount(page), { timeout: 20000 }).toBe(MACHINES);
}

async function connectFromKeyboard(page: Page) {
  await expect.poll(() => shownCount(page), { timeout: 20000 }).toBe(MACHINES);
  await page.locator('body').click({ position: { x: 5, y: 200 } });
  await page.keyboard.press('/');
  await page.keyboard.type('demo desk');
  await expect.poll(() => rows(page).count()).toBe(1);
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await page.waitForURL(/\/session\/demo-desktop\?sessionId=/);
}

describe('everyday use with 500 machines', () => {
  it('"/", a name, Down and Enter connects; a star and the recent machine survive a restart', async () => {
    await agentOnline(stack.demoUrl, DEMO_USER.username, DEMO_USER.password);
    let page = await restartedPage();
    await signIn(page);
    await page.getByText(/^\d+ of 500 online$/).waitFor();

    // An offline machine far down the list: found by the search, starred, then on top of the list.
    const fleetMachine = 'Render Node Lyon 011';
    await page.getByRole('textbox', { name: 'Search machines' }).fill('lyon 011');
    await page.getByRole('button', { name: `Star ${fleetMachine}`, exact: true }).click();
    await page.getByRole('textbox', { name: 'Search machines' }).fill('');
    await expect.poll(() => shownCount(page)).toBe(MACHINES);
    await expect.poll(() => rows(page).first().textContent()).toContain(fleetMachine);

    await connectFromKeyboard(page);
    await expect.poll(() => statuses(page), { timeout: 20000 }).toContain('Receiving frames');
    await page.getByRole('button', { name: 'Disconnect' }).click();
    await page.waitForURL((url) => url.pathname === '/');

    page = await restartedPage();
    await expect.poll(() => shownCount(page), { timeout: 20000 }).toBe(MACHINES);
    expect(await rows(page).first().textContent()).toContain(fleetMachine);
    await page.getByRole('button', { name: 'Recent', exact: true }).click();
    await expect.poll(() => rows(page).allTextContents()).toEqual([expect.stringContaining('Demo Desktop')]);
  });

  it('settings apply at once and survive a restart', async () => {
    let page = await restartedPage();
    await page.getByRole('link', { name: 'Settings' }).click();
    await page.getByLabel('Scaling of a new machine').selectOption('fill');
    await page.getByLabel('Show the figures panel').uncheck();

    page = await restartedPage();
    await page.getByRole('link', { name: 'Settings' }).click();
    expect(await page.getByLabel('Scaling of a new machine').inputValue()).toBe('fill');
    expect(await page.getByLabel('Show the figures panel').isChecked()).toBe(false);
    await page.getByRole('link', { name: 'Back to my computers' }).click();

    await connectFromKeyboard(page);
    await expect.poll(() => statuses(page), { timeout: 20000 }).toContain('Receiving frames');
    expect(await page.getByTestId('session-view').getAttribute('data-scaling')).toBe('fill');
    expect(await page.getByTestId('figures-panel').count()).toBe(0);
    await page.getByRole('button', { name: 'Disconnect' }).click();
    await page.waitForURL((url) => url.pathname === '/');

    await page.getByRole('link', { name: 'Settings' }).click();
    await page.getByRole('button', { name: 'Reset to defaults' }).click();
    await expect.poll(() => page.getByLabel('Show the figures panel').isChecked()).toBe(true);
  });

  it('a machine that spoke version 2 and answers only version 1 after a restart is held back until the user decides', async () => {
    // The earlier sessions spoke version 2 with this machine; now its agent speaks only version 1.
    await stack.killServer();
    await stack.startServer(['--protocol', '1']);
    await agentOnline(stack.demoUrl, DEMO_USER.username, DEMO_USER.password);

    let page = await restartedPage();
    await expect.poll(() => shownCount(page), { timeout: 20000 }).toBe(MACHINES);
    await connectFromKeyboard(page);
    const warning = page.getByRole('alertdialog', { name: 'This connection is weaker than last time' });
    await warning.waitFor({ timeout: 20000 });
    expect(await warning.textContent()).toContain('may be tampering');
    expect(await page.getByTestId('video-canvas').getAttribute('data-held')).toBe('true');
    // The picture arrives meanwhile but is not shown.
    await expect.poll(() => statuses(page), { timeout: 20000 }).toContain('Receiving frames');
    expect(await page.getByTestId('video-canvas').isVisible()).toBe(false);
    expect(await warning.isVisible()).toBe(true);

    await warning.getByRole('button', { name: 'Connect anyway' }).click();
    await warning.waitFor({ state: 'hidden' });
    expect(await page.getByTestId('video-canvas').getAttribute('data-held')).toBe('false');
    expect(await page.getByTestId('video-canvas').isVisible()).toBe(true);
    await page.getByTestId('legacy-note').waitFor();
    await page.getByRole('button', { name: 'Disconnect' }).click();
    await page.waitForURL((url) => url.pathname === '/');

    // Asked again next time; Disconnect goes back to the list.
    page = await restartedPage();
    await expect.poll(() => shownCount(page), { timeout: 20000 }).toBe(MACHINES);
    await connectFromKeyboard(page);
    await page.getByRole('alertdialog').getByRole('button', { name: 'Disconnect' }).click();
    await page.waitForURL((url) => url.pathname === '/');
    await expect.poll(() => shownCount(page), { timeout: 20000 }).toBe(MACHINES);
  });

  it('speaks German when the system does, with German dates, and so does the session screen', async () => {
    await agentOnline(stack.demoUrl, DEMO_USER.username, DEMO_USER.password);
    const german = await stack.browser.newContext({ locale: 'de-DE', viewport: { width: 1280, height: 800 } });
    try {
      const page = await german.newPage();
      await page.goto(stack.pageUrl());
      await page.getByRole('button', { name: 'Anmelden', exact: true }).waitFor();
      await page.getByLabel('Server-Adresse').fill(stack.demoUrl);
      await page.getByLabel('Benutzername').fill(DEMO_USER.username);
      await page.getByLabel('Passwort', { exact: true }).fill(DEMO_USER.password);
      await page.getByRole('button', { name: 'Anmelden', exact: true }).click();
      await page.getByRole('heading', { name: 'Meine Computer' }).waitFor({ timeout: 20000 });
      await page.getByText(/^\d+ von 500 online$/).waitFor();
      // Offline machines come after the online ones; the list draws only the rows in view.
      await page.getByLabel('Computer suchen').fill('Office Laptop');
      const office = rows(page).filter({ hasText: 'Office Laptop' });
      await expect.poll(() => office.textContent(), { timeout: 20000 }).toMatch(/Offline/);
      expect(await office.textContent()).toMatch(/Zuletzt gesehen am \d{1,2}\.\d{1,2}\.\d{4}/);
      expect(await page.evaluate(() => document.documentElement.lang)).toBe('de');

      // The session screen in German, its figures with decimal commas; data-status stays English.
      // The agent speaks only the older protocol since the test before (a new browser has no history
      // of it, so nothing is held back).
      await page.getByLabel('Computer suchen').fill('Demo Desktop');
      await rows(page).filter({ hasText: 'Demo Desktop' }).filter({ hasText: 'Online' }).click({ timeout: 20000 });
      await page.waitForURL(/\/session\/demo-desktop\?sessionId=/);
      const view = page.getByTestId('session-view');
      await expect.poll(() => view.getAttribute('data-status'), { timeout: 20000 }).toBe('Receiving frames');
      expect(await page.getByTestId('session-status-live').textContent()).toBe('Bilder werden empfangen');
      await expect
        .poll(() => page.getByTestId('stream-figures').innerText(), { timeout: 10000 })
        .toMatch(/^\d+ fps\s*\|\s*\d+,\d Mbit\/s\s*\|\s*[1-9]\d* Bilder/);
      await expect
        .poll(() => page.getByTestId('connection-figures').innerText().catch(() => ''), { timeout: 10000 })
        .toMatch(/Dekodierung \d+,\d ms/);
      await expect.poll(() => page.getByTestId('verification-code').textContent(), { timeout: 10000 }).toMatch(/^Prüfen: \d{4}/);
      await expect
        .poll(() => page.getByTestId('legacy-note').textContent(), { timeout: 10000 })
        .toBe('ältere Verschlüsselung: beide Richtungen teilen einen Schlüssel');
      // The toolbar may have faded out meanwhile: its buttons are then hidden, not gone.
      const toolbar = page.getByTestId('session-toolbar');
      for (const name of ['Vollbild', 'Ton aus', 'Zwischenablage abgleichen', 'Sitzung aufnehmen', 'Sondertasten', 'Nur ansehen']) {
        expect(await toolbar.getByRole('button', { name, exact: true, includeHidden: true }).count()).toBe(1);
      }
      await page.mouse.move(640, 10);
      await toolbar.getByRole('button', { name: 'Trennen' }).click();
      await page.waitForURL((url) => url.pathname === '/');
    } finally {
      await german.close();
    }
  });
});
