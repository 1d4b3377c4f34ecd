import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { VIDEO, newFaultContext, openSession, startFaultStack, type Encoder, type FaultStack } from './support/faultStack';

// The session screen against the demo server's faults: every one ends in a state the user can
// read, and where the server is still (or again) there the picture comes back without a click.
// Waits are generous (a shared 2-core machine); none is a pass condition by itself.

const PATIENCE = 45000;

let stack: FaultStack;
let context: BrowserContext;
let page: Page;

const statuses = () => page.evaluate(() => (window as unknown as { __statuses: string[] }).__statuses);
const sessionId = () => new URL(page.url()).searchParams.get('sessionId');
const metrics = () => page.evaluate(() => window.__kelvaneSessionMetrics!);

/** Statuses shown from index `from` on. */
const statusesSince = async (from: number) => (await statuses()).slice(from);

function canvasHash() {
  return page.evaluate(() => {
    const canvas = document.querySelector('[data-testid="video-canvas"]') as HTMLCanvasElement;
    if (canvas.width === 0) return null;
    const data = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
    let hash = 0;
    for (let i = 0; i < data.length; i += 16) hash = (Math.imul(hash, 31) + data[i] + (data[i + 1] << 8)) | 0;
    return hash;
  });
}

async function receivingFrames(from = 0) {
  await expect.poll(() => statusesSince(from), { timeout: PATIENCE }).toContain('Receiving frames');
}

/** The picture is live: drawn at the agent's size and changing. */
async function pictureMoves() {
  await expect.poll(() => page.evaluate(() => (document.querySelector('[data-testid="video-canvas"]') as HTMLCanvasElement).width), { timeout: PATIENCE }).toBe(VIDEO.width);
  const before = await canvasHash();
  await expect.poll(canvasHash, { timeout: PATIENCE }).not.toBe(before);
}

/** Waits for the stream's loss to be shown, then for the picture to come back on a new session. */
async function recoversFrom(from: number, oldSession: string | null, lossShownAs: RegExp = /^Stream ended$/) {
  await expect.poll(async () => (await statusesSince(from)).some((s) => lossShownAs.test(s)), { timeout: PATIENCE }).toBe(true);
  const lossAt = (await statuses()).findIndex((s, i) => i >= from && lossShownAs.test(s));
  await receivingFrames(lossAt);
  expect(sessionId()).not.toBe(oldSession);
  expect(await page.getByTestId('video-canvas').getAttribute('data-dimmed')).toBe('false');
  await pictureMoves();
}

async function openLiveSession() {
  await openSession(stack, page);
  await receivingFrames();
  await pictureMoves();
}

describe.each<Encoder>(['openh264', 'x264'])('the session screen with the %s stream', (encoder) => {
  beforeAll(async () => {
    stack = await startFaultStack(encoder);
  });

  afterAll(async () => {
    await stack?.stop();
  });

  beforeEach(async () => {
    ({ context, page } = await newFaultContext(stack));
  });

  afterEach(async () => {
    await context?.close();
  });

  it('decodes the stream without breaking its reference chain', async () => {
    await openLiveSession();
    const before = await metrics();
    // Six seconds: one lost message costs up to a key-frame interval (2 s) of skipped deltas.
    await page.waitForTimeout(6000);
    const after = await metrics();
    console.info(
      `${encoder}: decoded=${after.decodedFrames} received=${after.receivedFrames} missing=${after.missingFrames} ` +
        `brokenChain=${after.brokenChainChunks} skipped=${after.skippedChunks} restarts=${after.decoderRestarts}`,
    );
    // Delta pictures pass the check: a check that refused every delta would leave only the key
    // frames (at most 4 in these seconds) to decode. Chunks refused as broken follow real gaps,
    // which the agent's header numbers show as missing frames.
    expect(after.decodedFrames - before.decodedFrames).toBeGreaterThan(6);
    expect(after.brokenChainChunks === 0 || after.missingFrames > 0).toBe(true);
  });

  it.each(['reset', 'close'])('shows a %s of the connection and comes back by itself', async (mode) => {
    await openLiveSession();
    const oldSession = sessionId();
    const historyLength = await page.evaluate(() => window.history.length);
    const from = (await statuses()).length;
    await stack.fault('/test/viewer/close', { mode });
    await recoversFrom(from, oldSession);
    // The history entry of the old session was replaced, not added to.
    expect(await page.evaluate(() => window.history.length)).toBe(historyLength);
  });
});

describe('the session screen against the faults of a live relay', () => {
  beforeAll(async () => {
    stack = await startFaultStack('openh264');
  });

  afterAll(async () => {
    await stack?.stop();
  });

  beforeEach(async () => {
    ({ context, page } = await newFaultContext(stack));
  });

  afterEach(async () => {
    await context?.close();
  });

  it('says "No picture" while the relay is silent, then sees the dead connection and reconnects', async () => {
    await openLiveSession();
    const oldSession = sessionId();
    const from = (await statuses()).length;
    await stack.fault('/test/viewer/silence', { direction: 'to_viewer' });
    await expect.poll(async () => (await statusesSince(from)).some((s) => /^No picture for \d+ s$/.test(s)), { timeout: PATIENCE }).toBe(true);
    // The figures fall instead of freezing.
    await expect.poll(async () => (await page.getByTestId('stream-figures').innerText()).match(/^(\d+) fps/)?.[1], { timeout: PATIENCE }).toBe('0');
    await recoversFrom(from, oldSession);
  });

  it('fails a stalled write and reconnects', async () => {
    await openLiveSession();
    // A press takes any text the remote machine has sent instead of pushing: take it first, so
    // that every press below pushes. The press must have finished before the large text goes on
    // the clipboard: a pull that lands after it puts the remote text back, and every later press
    // then finds nothing new to push and nothing stalls.
    await page.bringToFront();
    await page.evaluate(() => navigator.clipboard.writeText('before the stall'));
    await page.mouse.move(640, 600);
    await page.mouse.move(642, 602);
    await page.getByRole('button', { name: 'Sync clipboard' }).click();
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText()), { timeout: PATIENCE }).toBe('Copied on demo-desktop');
    const oldSession = sessionId();
    const from = (await statuses()).length;
    // Named: earlier tests leave other sessions on the server.
    await stack.fault('/test/viewer/stall', { session_id: oldSession });
    // Large clipboard pushes fill the socket buffers the server no longer reads. Loopback's
    // buffers are large and grow (a receive buffer may reach tcp_rmem's maximum, 32 MiB on
    // Debian 12, besides 4 MiB sending): six pushes of 4 MiB were sometimes all taken in and
    // nothing stalled. Sixteen are more than both hold; pushing stops once the loss is shown.
    // Reading the clipboard needs the page in front and focused (earlier tests' pages may have
    // taken the focus); a press whose read fails pushes nothing.
    await page.bringToFront();
    const pageErrors: string[] = [];
    page.on('console', (message) => {
      if (message.type() === 'error') pageErrors.push(message.text());
    });
    await page.evaluate(() => navigator.clipboard.writeText('x'.repeat(4 * 1024 * 1024)));
    for (let i = 0; i < 16 && !(await statusesSince(from)).includes('Stream ended'); i++) {
      await page.mouse.move(640, 600);
      await page.mouse.move(642, 602);
      await page.getByRole('button', { name: 'Sync clipboard' }).click();
    }
    try {
      await recoversFrom(from, oldSession);
    } catch (error) {
      // Why the writes may not have stalled: the page's own errors (a clipboard read refused).
      throw new Error(`${error instanceof Error ? error.message : error}; page errors: ${JSON.stringify(pageErrors.slice(0, 5))}`);
    }
  });

  it('keeps the newer connection keyed when an older one delivers a key late', async () => {
    await openLiveSession();
    const held = sessionId();
    await stack.fault('/test/agent/late-key', { action: 'hold' });
    // Loading the address again starts a new stream on the same session; the server keeps the
    // older connection open instead of closing it.
    await page.reload();
    await receivingFrames(0);
    expect(sessionId()).toBe(held);
    await stack.fault('/test/agent/late-key', { action: 'send' });
    await stack.agent.reset();
    // The machine spoke version 2 before the reload, so the screen holds input back until this
    // connection's answer is known; a click during that hold is dropped by design.
    await expect.poll(() => page.getByTestId('video-canvas').getAttribute('data-held'), { timeout: PATIENCE }).toBe('false');

    // Input still reaches the agent through the newer cipher.
    await page.mouse.click(640, 400);
    const received = await stack.agent.receivedUntil((p) => p.some((m) => m.startsWith('04')), 15000);
    expect(received.some((m) => m.startsWith('04'))).toBe(true);
    await pictureMoves();
    expect((await statuses()).at(-1)).toBe('Receiving frames');
  });

  it('tries again while the server is down and is back once it is up', async () => {
    await openLiveSession();
    const oldSession = sessionId();
    const from = (await statuses()).length;
    await stack.killServer();
    await expect.poll(async () => (await statusesSince(from)).some((s) => /^Reconnecting \(attempt 2, next try in \d+ s\)$/.test(s)), { timeout: PATIENCE }).toBe(true);
    expect(await page.getByTestId('video-canvas').getAttribute('data-dimmed')).toBe('true');
    expect(await page.getByRole('button', { name: 'Reconnect' }).count()).toBe(1);
    await stack.startServer();
    await recoversFrom(from, oldSession);
  });
});
