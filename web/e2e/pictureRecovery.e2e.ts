import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { VIDEO, newFaultContext, openSession, startFaultStack, type FaultStack } from './support/faultStack';

// The picture after a moment of trouble, with agents that send key frames rarely or never: a page
// busy for a moment loses nothing, video lost on the way comes back at the agent's answer to a
// key-frame request, and a picture that cannot go on says so. Waits are generous (a shared 2-core
// machine); none is a pass condition by itself.

const PATIENCE = 45000;
// The agent's picture comes with a key frame every 10 s: a lost picture would leave it standing.
const RARE_KEY_FRAMES = ['--keyint', String(10 * VIDEO.fps)];

interface Session {
  stack: FaultStack;
  context: BrowserContext;
  page: Page;
}

async function openLive(extraArgs: string[]): Promise<Session> {
  const stack = await startFaultStack('openh264', extraArgs);
  const { context, page } = await newFaultContext(stack);
  await openSession(stack, page);
  // Outside a test (in beforeAll) expect.poll cannot wait: a plain wait, then the test checks.
  const deadline = Date.now() + PATIENCE;
  while (Date.now() < deadline && (await page.evaluate(() => window.__kelvaneSessionMetrics?.shownFrames ?? 0)) < 10) {
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return { stack, context, page };
}

async function close(session: Session | undefined) {
  await session?.context.close();
  await session?.stack.stop();
}

const metrics = (page: Page) => page.evaluate(() => {
  const m = window.__kelvaneSessionMetrics!;
  return {
    shown: m.shownFrames,
    waits: m.keyFrameWaits,
    broken: m.brokenChainChunks,
    skipped: m.skippedChunks,
    missing: m.missingFrames,
    queueDropped: m.queueDroppedFrames,
    samples: m.connectionSamples,
  };
});

/** Waits until more pictures than now have been drawn (the picture moves). */
async function picturesDrawn(page: Page, more = 10) {
  const before = (await metrics(page)).shown;
  await expect.poll(async () => (await metrics(page)).shown, { timeout: PATIENCE }).toBeGreaterThanOrEqual(before + more);
}

const textOf = (page: Page, testId: string) =>
  page.evaluate((id) => document.querySelector(`[data-testid="${id}"]`)?.textContent ?? null, testId);

describe.each([1, 2])('a page busy for 1.5 s, agent on protocol version %i with a key frame every 10 s', (protocol) => {
  let session: Session;
  beforeAll(async () => {
    session = await openLive([...RARE_KEY_FRAMES, '--protocol', String(protocol)]);
  });
  afterAll(() => close(session));

  it('loses nothing on the way, and the picture moves again', async () => {
    const { page, stack } = session;
    const before = await metrics(page);
    await page.evaluate(() => {
      const start = performance.now();
      while (performance.now() - start < 1500) {
        // busy, as during a garbage collection or a recording's start
      }
    });
    await picturesDrawn(page, 30);
    // The backend's figures reach the page every 2 s: one taken after the picture moved again
    // counts everything dropped while the page was busy.
    const moved = (await metrics(page)).samples;
    await expect.poll(async () => (await metrics(page)).samples, { timeout: PATIENCE }).toBeGreaterThan(moved);
    const after = await metrics(page);
    // What came while the page was busy waited for it: no message was dropped and no picture is
    // missing from the stream.
    expect(after).toMatchObject({ missing: before.missing, queueDropped: before.queueDropped, broken: before.broken });
    if (protocol === 1) {
      // Without key frames on request the page decodes what waited, every picture of it.
      expect(after).toMatchObject({ waits: before.waits, skipped: before.skipped });
    } else if (after.waits > before.waits) {
      // A decoder still behind once the page is free may skip the old pictures: then it asks for
      // a fresh key frame instead of waiting 10 s for one.
      expect((await stack.agent.events('key_frame_request', 1, PATIENCE)).length).toBeGreaterThanOrEqual(1);
    }
    expect(await textOf(page, 'picture-wait')).toBeNull();
  });
});

describe('video lost on the way, agent that sends key frames only on request', () => {
  let session: Session;
  beforeAll(async () => {
    session = await openLive(['--keyint', 'never']);
  });
  afterAll(() => close(session));

  it('asks for a key frame and shows the picture again from the agent answer', async () => {
    const { page, stack } = session;
    const before = await metrics(page);
    await stack.fault('/test/agent/drop_video', { count: 3 });
    await expect.poll(async () => (await metrics(page)).waits, { timeout: PATIENCE }).toBe(before.waits + 1);
    const requests = await stack.agent.events('key_frame_request', 1, PATIENCE);
    expect(requests.length).toBeGreaterThanOrEqual(1);
    // With no periodic key frames, only the answer to the request can restart the picture.
    await picturesDrawn(page, 30);
    // The figures panel counts the waits the page had (a busy machine may add one of its own).
    const waits = (await metrics(page)).waits;
    expect(waits).toBeGreaterThanOrEqual(before.waits + 1);
    await expect
      .poll(() => textOf(page, 'picture-waits'), { timeout: PATIENCE })
      .toMatch(new RegExp(`^(${waits}|${waits + 1}) waits?$`));
  });
});

describe('video lost on the way, agent on protocol version 1 that never sends another key frame', () => {
  let session: Session;
  beforeAll(async () => {
    session = await openLive(['--keyint', 'never', '--protocol', '1']);
  });
  afterAll(() => close(session));

  it('says "Waiting for the next picture…" over the last picture and counts the wait', async () => {
    const { page, stack } = session;
    const before = await metrics(page);
    await stack.fault('/test/agent/drop_video', { count: 1 });
    await expect.poll(() => textOf(page, 'picture-wait'), { timeout: PATIENCE }).toBe('Waiting for the next picture…');
    expect((await metrics(page)).waits).toBe(before.waits + 1);
    expect(await stack.agent.events('key_frame_request', 0, 0)).toEqual([]);
    expect(await page.getByTestId('video-canvas').getAttribute('data-dimmed')).toBe('false');
  });
});
