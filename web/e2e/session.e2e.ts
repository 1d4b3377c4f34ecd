import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { hex, newSessionContext, openDemoSession, startSessionStack, type SessionStack } from './support/sessionStack';

let stack: SessionStack;
let context: BrowserContext;
let page: Page;
let policyViolations: string[];
let downloads: string;

// The media agent's picture; KV_E2E_VIDEO=WxH@FPS runs the same checks at another size.
const video = process.env.KV_E2E_VIDEO ?? '1280x720@30';
const [videoWidth, videoHeight] = video.split('@')[0].split('x').map(Number);

beforeAll(async () => {
  stack = await startSessionStack({ video });
  downloads = mkdtempSync(path.join(tmpdir(), 'kelvane-recordings-'));
});

afterAll(async () => {
  await stack?.stop();
  if (downloads) rmSync(downloads, { recursive: true, force: true });
});

beforeEach(async () => {
  ({ context, page, policyViolations } = await newSessionContext(stack));
});

afterEach(async () => {
  await context?.close();
  // Video, sound, recording and its download all stay within the page's Content-Security-Policy.
  expect(policyViolations).toEqual([]);
});

const statuses = () => page.evaluate(() => (window as unknown as { __statuses: string[] }).__statuses);
const view = () => page.getByTestId('session-view');

async function receivingFrames() {
  await expect.poll(statuses, { timeout: 20000 }).toContain('Receiving frames');
}

/** A small digest of the video canvas: its size and a hash of every pixel. */
function canvasDigest(testId: string) {
  return page.evaluate((id) => {
    const canvas = document.querySelector(`[data-testid="${id}"]`) as HTMLCanvasElement;
    const data = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
    let hash = 0;
    let opaque = 0;
    const colours = new Set<number>();
    for (let i = 0; i < data.length; i += 4) {
      hash = (Math.imul(hash, 31) + data[i] + (data[i + 1] << 8) + (data[i + 2] << 16)) | 0;
      if (data[i + 3] > 0) opaque += 1;
      if (colours.size < 64) colours.add(data[i] | (data[i + 1] << 8) | (data[i + 2] << 16));
    }
    return { width: canvas.width, height: canvas.height, hash, opaque, colours: colours.size };
  }, testId);
}

/**
 * A toolbar button. The toolbar hides 3000 ms after the pointer left the top edge (moved up out of
 * the window), so the pointer moves near the top edge first, as a user's would.
 */
async function toolbarButton(name: string) {
  await page.mouse.move(640, 30);
  await page.mouse.move(642, 32);
  await page.getByTestId('session-toolbar').and(page.locator('[data-visible="true"]')).waitFor();
  return page.getByRole('button', { name, exact: true });
}

/** Only the plaintexts of one message type, as hex. */
const ofType = (plaintexts: string[], type: string) => plaintexts.filter((p) => p.startsWith(type));

describe('the session screen against the demo agent', () => {
  it('streams: status texts in order, the moving picture, the cursor and the figures', async () => {
    await openDemoSession(stack, page);
    await receivingFrames();
    // Every text shown is one of these, in this order, ending with "Receiving frames". React may
    // fold a text into the next when both change before it renders (the connection or the first
    // frame can answer before "Starting stream..." or "Stream connected" is drawn); the unit tests
    // hold each step with calls that answer when told.
    const order = ['Connecting...', 'Decoder ready', 'Starting stream...', 'Stream connected', 'Receiving frames'];
    const seen = await statuses();
    const ranks = seen.map((status) => order.indexOf(status));
    expect(ranks, JSON.stringify(seen)).not.toContain(-1);
    expect(ranks, JSON.stringify(seen)).toEqual([...ranks].sort((a, b) => a - b));
    expect(seen.at(-1)).toBe('Receiving frames');

    // The picture has the agent's size and real content, and it changes over time.
    await expect.poll(async () => (await canvasDigest('video-canvas')).width, { timeout: 20000 }).toBe(videoWidth);
    const first = await canvasDigest('video-canvas');
    expect(first.height).toBe(videoHeight);
    expect(first.colours).toBeGreaterThan(4);
    await expect.poll(async () => (await canvasDigest('video-canvas')).hash, { timeout: 10000 }).not.toBe(first.hash);

    // The cursor overlay has the same pixel size and something drawn on it.
    await expect.poll(async () => (await canvasDigest('cursor-canvas')).opaque, { timeout: 10000 }).toBeGreaterThan(0);
    expect((await canvasDigest('cursor-canvas')).width).toBe(videoWidth);

    // Figures: a frame rate above 0, the frame count in steps of 30, the remote statistics box.
    await expect
      .poll(async () => Number((await page.getByTestId('stream-figures').innerText()).match(/(\d+) fps/)?.[1] ?? 0), {
        timeout: 10000,
      })
      .toBeGreaterThan(0);
    const shownFrames = async () => Number((await page.getByTestId('stream-figures').innerText()).match(/(\d+) frames/)?.[1]);
    await expect.poll(shownFrames, { timeout: 30000 }).toBeGreaterThan(0);
    expect((await shownFrames()) % 30).toBe(0);
    expect(await page.getByTestId('stream-figures').innerText()).toMatch(/\d+\.\d Mbps/);
    await expect
      .poll(() => page.getByTestId('remote-stats').innerText().catch(() => ''), { timeout: 10000 })
      .toMatch(/^CPU: \d+%\s*\|\s*RAM: \d+\.\d\/\d+\.\d GB\s*\|\s*\d+ procs$/);
    // While receiving, the status is not shown.
    expect(await page.getByTestId('session-status').count()).toBe(0);

    // Let the stream run and report the agent-to-decoder-output latency of this run.
    await page.waitForTimeout(4000);
    const metrics = await page.evaluate(() => window.__kelvaneSessionMetrics!);
    const latencies = metrics.latencyUs.slice(30).map((us) => us / 1000).sort((a, b) => a - b);
    const at = (q: number) => latencies[Math.min(latencies.length - 1, Math.floor(q * latencies.length))];
    console.info(
      `decode latency ${video} (agent stamp → decoder output, ms): n=${latencies.length} ` +
        `p50=${at(0.5)?.toFixed(1)} p95=${at(0.95)?.toFixed(1)} decodeQueueMax=${metrics.decodeQueueMax} ` +
        `skipped=${metrics.skippedChunks} flushes=${metrics.flushes}`,
    );
    expect(metrics.decodedFrames).toBeGreaterThan(30);
  });

  it('sends a click and a typed word as the exact bytes, and keys never act on the page', async () => {
    await openDemoSession(stack, page);
    await receivingFrames();
    await expect.poll(async () => (await canvasDigest('video-canvas')).width, { timeout: 20000 }).toBe(1280);
    await stack.agent.reset();

    // The 1280×720 picture fills the 1280×800 window's width with bars of 40 px above and
    // below, so (320, 220) is a quarter across and a quarter down: 16384 = 0x4000 each way.
    await page.mouse.move(320, 220);
    await page.mouse.down({ button: 'left' });
    await page.mouse.up({ button: 'left' });
    await page.mouse.click(320, 20, { button: 'right' }); // in the upper bar: outside the picture, nothing sent
    await page.keyboard.type('hello');

    const press = '040040004000010000';
    const release = '040040004000020000';
    const word = [...'HELLO'].flatMap((c) => {
      const vk = c.charCodeAt(0).toString(16);
      return [`05${vk}00000000`, `05${vk}00000001`];
    });
    const expected = [press, release];
    const received = await stack.agent.receivedUntil((p) => ofType(p, '05').length >= word.length);
    expect(ofType(received, '04').filter((m) => m.slice(12, 14) !== '00')).toEqual(expected);
    expect(ofType(received, '04').every((m) => m.length === 18)).toBe(true);
    expect(ofType(received, '05')).toEqual(word);

    // Tab does not move the focus and Space does not press the focused button: both go remote.
    await (await toolbarButton('Mute')).focus();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Space');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe('Mute');
    expect(await page.getByRole('button', { name: 'Mute' }).count()).toBe(1);
    const keys = await stack.agent.receivedUntil((p) => ofType(p, '05').length >= word.length + 4);
    expect(ofType(keys, '05').slice(word.length)).toEqual(['050900000000', '050900000001', '052000000000', '052000000001']);
  });

  it('releases a drag from the picture let go over the toolbar, and the toolbar button is not pressed', async () => {
    await openDemoSession(stack, page);
    await receivingFrames();
    await expect.poll(async () => (await canvasDigest('video-canvas')).width, { timeout: 20000 }).toBe(1280);
    const mute = await toolbarButton('Mute');
    const box = (await mute.boundingBox())!;
    await stack.agent.reset();

    await page.mouse.move(640, 400);
    await page.mouse.down({ button: 'left' });
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 5 });
    await page.mouse.up({ button: 'left' });

    const isButton = (m: string) => m.slice(12, 14) !== '00';
    const received = await stack.agent.receivedUntil((p) => ofType(p, '04').filter(isButton).length >= 2);
    const buttons = ofType(received, '04').filter(isButton);
    expect(buttons[0]).toBe('040080008000010000'); // pressed at the centre: 32768 = 0x8000
    expect(buttons[1].slice(10, 14)).toBe('0002'); // released, main button
    // Released where the pointer was: above the picture's top edge, so y is clamped to 0.
    expect(buttons[1].slice(6, 10)).toBe('0000');
    // The drag was followed on its way.
    const moves = ofType(received, '04').filter((m) => m.slice(12, 14) === '00');
    expect(moves.length).toBeGreaterThan(0);
    expect(await page.getByRole('button', { name: 'Mute' }).count()).toBe(1);
  });

  it('turns a fine-grained wheel into whole steps of 120', async () => {
    await openDemoSession(stack, page);
    await receivingFrames();
    await expect.poll(async () => (await canvasDigest('video-canvas')).width, { timeout: 20000 }).toBe(1280);
    await page.mouse.move(640, 400);
    await stack.agent.reset();

    // 24 moves of 10 px down, as a trackpad sends them, then 12 of 10 px up.
    for (let i = 0; i < 24; i++) await page.mouse.wheel(0, 10);
    for (let i = 0; i < 12; i++) await page.mouse.wheel(0, -10);
    const wheelOf = (p: string[]) => ofType(p, '04').filter((m) => m.slice(12, 14) === '03');
    await stack.agent.receivedUntil((p) => wheelOf(p).length >= 3);
    // Nothing more follows: 240 px down are two steps, 120 px back up one.
    await page.waitForTimeout(500);
    expect(wheelOf(await stack.agent.received())).toEqual(['0400800080000388ff', '0400800080000388ff', '040080008000037800']);
  });

  it('types the special keys menu’s combinations and hands the keyboard to the page with Ctrl+Alt+Shift', async () => {
    await openDemoSession(stack, page);
    await receivingFrames();
    // The hint names the combination the first time a session opens.
    await expect.poll(() => page.getByTestId('keyboard-hint').innerText()).toBe('Press Ctrl+Alt+Shift to release the keyboard to the viewer');
    await stack.agent.reset();

    await (await toolbarButton('Special keys')).click();
    await page.getByRole('menuitem', { name: 'Ctrl+Alt+Del' }).click();
    await (await toolbarButton('Special keys')).click();
    await page.getByRole('menuitem', { name: 'Print Screen' }).click();
    const keys = await stack.agent.receivedUntil((p) => ofType(p, '05').length >= 8);
    expect(ofType(keys, '05')).toEqual([
      '051100000000', '051200000000', '052e00000002', '052e00000003', '051200000001', '051100000001',
      '052c00000002', '052c00000003',
    ]);

    await stack.agent.reset();
    await page.keyboard.down('Control');
    await page.keyboard.down('Alt');
    await page.keyboard.down('Shift');
    await page.keyboard.up('Shift');
    await page.keyboard.up('Alt');
    await page.keyboard.up('Control');
    await expect.poll(() => page.getByTestId('keyboard-hint').innerText()).toMatch(/^Keyboard released/);
    // Control and Alt went to the remote before the combination was complete: they are let go.
    expect(ofType(await stack.agent.receivedUntil((p) => ofType(p, '05').length >= 4), '05')).toEqual([
      '051100000000', '051200000000', '051200000001', '051100000001',
    ]);
    // Released: Tab moves the page's focus and reaches no one else.
    await page.getByRole('button', { name: 'Special keys' }).focus();
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).not.toBe('Special keys');
    await page.keyboard.down('Control');
    await page.keyboard.down('Alt');
    await page.keyboard.down('Shift');
    await page.keyboard.up('Shift');
    await page.keyboard.up('Alt');
    await page.keyboard.up('Control');
    await expect.poll(() => page.getByTestId('keyboard-hint').count()).toBe(0);
    await page.keyboard.press('KeyQ');
    const after = await stack.agent.receivedUntil((p) => ofType(p, '05').length >= 6);
    expect(ofType(after, '05').slice(4)).toEqual(['055100000000', '055100000001']);
  });

  it('syncs the clipboard both ways, the newer side winning, and switches the stream mode', async () => {
    await openDemoSession(stack, page);
    await receivingFrames();
    const localText = () => page.evaluate(() => navigator.clipboard.readText());
    const press = async () => {
      await (await toolbarButton('Sync clipboard')).click();
      await page.waitForTimeout(200);
    };

    // The demo desktop's own clipboard text came when the stream started: after any push, so the
    // first press takes it.
    await page.evaluate(() => navigator.clipboard.writeText('from the viewer'));
    await press();
    expect(await localText()).toBe('Copied on demo-desktop');

    // Nothing new from the agent: the next press pushes the viewer's text.
    await stack.agent.reset();
    await page.evaluate(() => navigator.clipboard.writeText('from the viewer'));
    await press();
    const pushed = ofType(await stack.agent.received(1), '0a');
    const viewerText = new TextEncoder().encode('from the viewer');
    expect(pushed[0]).toBe(`0a${viewerText.length.toString(16).padStart(2, '0')}000000${hex(viewerText)}`);
    expect(await localText()).toBe('from the viewer');

    // The agent copies something after that push: the next press brings it over.
    const remoteText = 'from the agent ✓';
    const remoteBytes = new TextEncoder().encode(remoteText);
    const length = Buffer.alloc(4);
    length.writeUInt32LE(remoteBytes.length);
    await stack.agent.sendSealed('0a' + length.toString('hex') + hex(remoteBytes));
    // It reaches the backend on its own time.
    await expect.poll(async () => (await press(), localText()), { timeout: 10000 }).toBe(remoteText);

    await (await toolbarButton('Video mode (better for watching video)')).click();
    await (await toolbarButton('Video mode on (higher quality)')).click();
    await page.getByRole('button', { name: 'Video mode (better for watching video)' }).waitFor();
    const modes = await stack.agent.receivedUntil((p) => ofType(p, '10').length >= 2);
    expect(ofType(modes, '10')).toEqual(['1001', '1000']);
  });

  async function recordAndProbe(seconds: number) {
    await openDemoSession(stack, page);
    await receivingFrames();
    await expect.poll(async () => (await canvasDigest('video-canvas')).width, { timeout: 20000 }).toBe(1280);

    await (await toolbarButton('Record session')).click();
    await page.getByTestId('rec-badge').waitFor();
    await page.waitForTimeout(seconds * 1000);
    const [download] = await Promise.all([
      page.waitForEvent('download', { timeout: 20000 }),
      toolbarButton('Stop recording').then((button) => button.click()),
    ]);
    const file = path.join(downloads, download.suggestedFilename());
    await download.saveAs(file);
    await expect.poll(() => page.getByTestId('rec-badge').count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Record session' }).count()).toBe(1);
    const probe = JSON.parse(
      execFileSync('ffprobe', [
        '-v', 'error', '-count_frames', '-select_streams', 'v:0',
        '-show_entries', 'stream=codec_type,codec_name,width,height,nb_read_frames', '-of', 'json', file,
      ]).toString(),
    ) as { streams: Array<{ codec_type: string; codec_name: string; width: number; height: number; nb_read_frames: string }> };
    return { name: download.suggestedFilename(), stream: probe.streams[0] };
  }

  it('records the picture to a file that ffprobe reads as video with frames', async () => {
    const { name, stream } = await recordAndProbe(2.5);
    expect(name).toMatch(/^kelvane-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.mp4$/);
    expect(stream).toMatchObject({ codec_type: 'video', codec_name: 'h264', width: 1280, height: 720 });
    expect(Number(stream.nb_read_frames)).toBeGreaterThan(10);
  });

  it('records through MediaRecorder where the web view has no VideoEncoder', async () => {
    await context.addInitScript('delete window.VideoEncoder;');
    const { name, stream } = await recordAndProbe(1.5);
    expect(name).toMatch(/^kelvane-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.(mp4|webm)$/);
    expect(stream.codec_type).toBe('video');
    expect(Number(stream.nb_read_frames)).toBeGreaterThan(0);
  });

  it('disconnects: back to the machine list, and the agent sees the close', async () => {
    await openDemoSession(stack, page);
    await receivingFrames();
    const closedBefore = (await stack.agent.events('closed', 0, 0)).length;

    // The controls hide 3000 ms after the pointer left the top edge, and come back only near it.
    const toolbarShown = () => page.getByTestId('session-toolbar').getAttribute('data-visible');
    await page.mouse.move(600, 600);
    await expect.poll(toolbarShown, { timeout: 6000 }).toBe('false');
    await page.mouse.move(610, 600);
    await page.waitForTimeout(300);
    expect(await toolbarShown()).toBe('false');
    await page.mouse.move(610, 20);
    await expect.poll(toolbarShown).toBe('true');

    await (await toolbarButton('Disconnect')).click();
    await page.waitForURL((url) => url.pathname === '/');
    await page.getByText('My Computers').waitFor();
    // The session's entry was replaced: Back does not open the used session again.
    await page.goBack().catch(() => {});
    await page.waitForTimeout(500);
    expect(new URL(page.url()).pathname).not.toMatch(/^\/session\//);
    const closed = await stack.agent.events('closed', closedBefore + 1);
    expect(closed.length).toBeGreaterThan(closedBefore);
  });

  it('starts no stream without a session id in the address', async () => {
    await openDemoSession(stack, page);
    await receivingFrames();
    await (await toolbarButton('Disconnect')).click();
    await page.getByText('My Computers').waitFor();
    await page.evaluate(() => {
      window.history.pushState(null, '', '/session/demo-desktop');
      window.dispatchEvent(new PopStateEvent('popstate'));
    });
    await view().waitFor();
    await page.waitForTimeout(2500);
    expect(await view().getAttribute('data-status')).toBe('Decoder ready');
    expect(await page.getByTestId('remote-stats').count()).toBe(0);
  });
});

describe('scaling, figures and recording across a size change', () => {
  /** The video canvas's box on screen. */
  const canvasBox = () =>
    page.evaluate(() => {
      const box = document.querySelector('[data-testid="video-canvas"]')!.getBoundingClientRect();
      return { left: box.left, top: box.top, width: box.width, height: box.height };
    });

  /** A left press and release at a point of the canvas's box, given as fractions of it. */
  async function clickAt(fx: number, fy: number) {
    const box = await canvasBox();
    await page.mouse.click(box.left + fx * box.width, box.top + fy * box.height);
  }

  const presses = (plaintexts: string[]) => ofType(plaintexts, '04').filter((m) => m.slice(12, 14) === '01');

  it.each([
    // A 1000×700 window: Fit letterboxes, 1:1 is larger than the window and starts at its corner,
    // Fill stretches; at device pixel ratio 2, 1:1 is 640×360 CSS pixels, centred.
    [1, 'Fit', { left: 0, top: 68.75, width: 1000, height: 562.5 }],
    [1, '1:1', { left: 0, top: 0, width: 1280, height: 720 }],
    [1, 'Fill', { left: 0, top: 0, width: 1000, height: 700 }],
    [2, '1:1', { left: 180, top: 170, width: 640, height: 360 }],
    [2, 'Fit', { left: 0, top: 68.75, width: 1000, height: 562.5 }],
  ] as const)('at device pixel ratio %i, %s places the picture and maps a click exactly', async (ratio, mode, expected) => {
    await context.close();
    ({ context, page } = await newSessionContext(stack, { viewport: { width: 1000, height: 700 }, deviceScaleFactor: ratio }));
    await openDemoSession(stack, page);
    await receivingFrames();
    await expect.poll(async () => (await canvasDigest('video-canvas')).width, { timeout: 20000 }).toBe(1280);
    await (await toolbarButton(mode)).click();
    await expect.poll(canvasBox).toEqual(expected);
    if (mode === '1:1') {
      // Sharp: one bitmap pixel per device pixel.
      expect((await canvasBox()).width * ratio).toBe(1280);
    }

    await stack.agent.reset();
    // A quarter across and half-way down the picture is 16384 = 0x4000 and 32768 = 0x8000, whatever
    // the mode; both fall on whole CSS pixels in every layout above (a mouse event's position is
    // whole pixels, and Fit's picture starts at 68.75). The toolbar hides first so that nothing
    // covers the point.
    await page.mouse.move(500, 650);
    await expect.poll(() => page.getByTestId('session-toolbar').getAttribute('data-visible'), { timeout: 6000 }).toBe('false');
    await clickAt(0.25, 0.5);
    const received = await stack.agent.receivedUntil((p) => presses(p).length >= 1);
    expect(presses(received)).toEqual(['040040008000010000']);
  });

  it('shows true figures: the agent frame rate, round trip, drops, decode time and the picture size', async () => {
    await openDemoSession(stack, page);
    await receivingFrames();
    const fpsReadings: number[] = [];
    await expect
      .poll(
        async () => {
          const fps = Number((await page.getByTestId('stream-figures').innerText()).match(/(\d+) fps/)?.[1] ?? 0);
          fpsReadings.push(fps);
          return Math.abs(fps - 30) <= 1;
        },
        { timeout: 20000, interval: 500 },
      )
      .toBe(true);
    // Audio (50 messages a second) and cursor messages are no frames: counted, they would read 80
    // or more. A window in which the decoder caught up after a busy moment (the messages that
    // arrived meanwhile wait for the page and are all decoded) reads a few frames over 30.
    expect(Math.max(...fpsReadings)).toBeLessThanOrEqual(45);

    const connection = page.getByTestId('connection-figures');
    await expect.poll(() => connection.innerText().catch(() => ''), { timeout: 10000 }).toMatch(/RTT \d+ ms/);
    const text = await connection.innerText();
    expect(text).toMatch(/decode \d+\.\d ms/);
    expect(text).toMatch(/\d+ dropped/);
    expect(text).toContain('1280×720');
    expect(await connection.locator('[data-quality]').getAttribute('data-quality')).toMatch(/^(good|fair|poor)$/);
  });

  it('records across a change of the remote picture size into one letterboxed file', async () => {
    await openDemoSession(stack, page);
    await receivingFrames();
    await expect.poll(async () => (await canvasDigest('video-canvas')).width, { timeout: 20000 }).toBe(1280);

    await (await toolbarButton('Record session')).click();
    await page.getByTestId('rec-badge').waitFor();
    await page.waitForTimeout(1500);
    await stack.agent.setVideoSize(800, 600);
    await expect.poll(async () => (await canvasDigest('video-canvas')).width, { timeout: 10000 }).toBe(800);
    expect((await canvasDigest('video-canvas')).height).toBe(600);
    await expect.poll(() => page.getByTestId('picture-size').innerText()).toBe('800×600');
    await page.waitForTimeout(1500);
    const [download] = await Promise.all([
      page.waitForEvent('download', { timeout: 20000 }),
      toolbarButton('Stop recording').then((button) => button.click()),
    ]);
    const file = path.join(downloads, download.suggestedFilename());
    await download.saveAs(file);
    const probe = JSON.parse(
      execFileSync('ffprobe', [
        '-v', 'error', '-count_frames', '-select_streams', 'v:0',
        '-show_entries', 'stream=codec_name,width,height,nb_read_frames:format=duration', '-of', 'json', file,
      ]).toString(),
    ) as { streams: Array<{ codec_name: string; width: number; height: number; nb_read_frames: string }>; format: { duration: string } };
    // The file keeps the first size; the 4:3 picture is letterboxed into it.
    expect(probe.streams).toHaveLength(1);
    expect(probe.streams[0]).toMatchObject({ codec_name: 'h264', width: 1280, height: 720 });
    expect(Number(probe.streams[0].nb_read_frames)).toBeGreaterThan(30);
    expect(Number(probe.format.duration)).toBeGreaterThan(2.5);
  });

  it('does not record before the picture is shown', async () => {
    await context.addInitScript('delete window.VideoDecoder;');
    await openDemoSession(stack, page);
    await view().waitFor();
    await page.waitForTimeout(1000);
    const record = await toolbarButton('Record session');
    expect(await record.isDisabled()).toBe(true);
  });
});
