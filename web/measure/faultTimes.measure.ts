import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, it } from 'vitest';

import { newFaultContext, openSession, startFaultStack, type FaultStack } from '../e2e/support/faultStack';

// How long the user waits to learn of a fault, and to see the picture again once the server is
// back: median and worst of KV_MEASURE_RUNS (default 20) of each, printed. Times are taken with
// the wall clock on both sides (the page and this script run on one machine).

const RUNS = Number(process.env.KV_MEASURE_RUNS ?? 20);
const PATIENCE = 60_000;

let stack: FaultStack;
let context: BrowserContext;
let page: Page;

// Every status change and every decoded frame, with the wall-clock time it was seen.
const TIMELINE = `
  window.__timeline = [];
  window.__frameTimes = [];
  let shown = null, frames = 0;
  setInterval(() => {
    const view = document.querySelector('[data-testid="session-view"]');
    const status = view && view.getAttribute('data-status');
    if (status && status !== shown) { shown = status; window.__timeline.push({ status, at: Date.now() }); }
    const metrics = window.__kelvaneSessionMetrics;
    if (metrics && metrics.decodedFrames !== frames) { frames = metrics.decodedFrames; window.__frameTimes.push(Date.now()); }
  }, 2);
`;

beforeAll(async () => {
  stack = await startFaultStack('openh264');
  ({ context, page } = await newFaultContext(stack));
  await context.addInitScript(TIMELINE);
  await openSession(stack, page);
  await waitFor((t) => t.some((e) => e.status === 'Receiving frames'), 0);
});

afterAll(async () => {
  await context?.close();
  await stack?.stop();
});

type Timeline = Array<{ status: string; at: number }>;

async function waitFor(done: (timeline: Timeline) => boolean, since: number): Promise<Timeline> {
  const deadline = Date.now() + PATIENCE;
  for (;;) {
    const timeline = ((await page.evaluate('window.__timeline')) as Timeline).filter((e) => e.at >= since);
    if (done(timeline)) return timeline;
    if (Date.now() > deadline) throw new Error(`gave up waiting; seen: ${JSON.stringify(timeline)}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

/** Ms from `since` to the first status matching `shown`. */
async function shownAfter(since: number, shown: RegExp): Promise<number> {
  const timeline = await waitFor((t) => t.some((e) => shown.test(e.status)), since);
  return timeline.find((e) => shown.test(e.status))!.at - since;
}

async function backToPicture(since: number): Promise<void> {
  await waitFor((t) => t.some((e) => e.status === 'Receiving frames'), since);
  // A few pictures, so the next run starts from a settled stream.
  const deadline = Date.now() + PATIENCE;
  while (((await page.evaluate('window.__frameTimes')) as number[]).filter((t) => t > since).length < 30) {
    if (Date.now() > deadline) throw new Error('the picture did not come back');
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function report(name: string, values: number[]) {
  const sorted = [...values].sort((a, b) => a - b);
  const median = sorted.length % 2 ? sorted[(sorted.length - 1) / 2] : (sorted[sorted.length / 2 - 1] + sorted[sorted.length / 2]) / 2;
  console.info(`${name}: median ${median.toFixed(0)} ms, worst ${sorted.at(-1)!.toFixed(0)} ms (n=${sorted.length}; all: ${sorted.map((v) => v.toFixed(0)).join(' ')})`);
}

it('fault to visible state, and server back to picture', async () => {
  const results: Record<string, number[]> = {};
  const note = (name: string, value: number) => (results[name] ??= []).push(value);

  for (let run = 0; run < RUNS; run++) {
    for (const mode of ['reset', 'close']) {
      const at = Date.now();
      await stack.fault('/test/viewer/close', { mode });
      note(`${mode} -> "Stream ended"`, await shownAfter(at, /^Stream ended$/));
      await backToPicture(at);
    }

    const silentAt = Date.now();
    await stack.fault('/test/viewer/silence', { direction: 'to_viewer' });
    note('silent relay -> "No picture for N s"', await shownAfter(silentAt, /^No picture for/));
    note('silent relay -> "Stream ended"', await shownAfter(silentAt, /^Stream ended$/));
    await backToPicture(silentAt);

    const killedAt = Date.now();
    await stack.killServer();
    note('server killed -> "Stream ended"', await shownAfter(killedAt, /^Stream ended$/));
    // Down for a moment, as a restart takes.
    await new Promise((resolve) => setTimeout(resolve, 500));
    await stack.startServer();
    const backAt = Date.now();
    await backToPicture(backAt);
    const frames = (await page.evaluate('window.__frameTimes')) as number[];
    note('server back -> first new picture', frames.find((t) => t >= backAt)! - backAt);
    console.info(`run ${run + 1}/${RUNS} done`);
  }
  for (const [name, values] of Object.entries(results)) report(name, values);
});
