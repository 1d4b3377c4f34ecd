import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import type { BrowserContext, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { alphaOf, shownFloating, type FloatingElement } from './support/floating';
import { newSessionContext, openDemoSession, startSessionStack, type SessionStack } from './support/sessionStack';

// The backend decodes the picture itself (as the window's native path does) and draws nothing:
// the page runs its native mode for real against the real decoder and its figures. The window
// would paint the picture over the page, leaving the floating elements' rectangles to it.

let stack: SessionStack;
let context: BrowserContext;
let page: Page;
let policyViolations: string[];
let downloads: string;

beforeAll(async () => {
  // The bridge's home has no Downloads folder: recordings go to the home itself.
  downloads = mkdtempSync(path.join(tmpdir(), 'kelvane-native-recordings-'));
  stack = await startSessionStack({ bridgeEnv: { KV_PICTURE: 'native', HOME: downloads, PULSE_SERVER: 'unix:/nonexistent/native' } });
});

afterAll(async () => {
  await stack?.stop();
  if (downloads) rmSync(downloads, { recursive: true, force: true });
});

beforeEach(async () => {
  ({ context, page, policyViolations } = await newSessionContext(stack, { viewport: { width: 1000, height: 700 } }));
  await countPageDecodes(context);
});

afterEach(async () => {
  await context?.close();
  expect(policyViolations).toEqual([]);
});

/** Counts the stream's chunks handed to a page decoder (not the machine list's warm-up picture, timestamp -1) and the audio contexts made. */
function countPageDecodes(target: BrowserContext) {
  return target.addInitScript(() => {
    const counted = window as unknown as { __pageDecodes: number; __audioContexts: number };
    counted.__pageDecodes = 0;
    counted.__audioContexts = 0;
    // Audio contexts the page makes (the page path plays the sound through one).
    if (typeof AudioContext !== 'undefined') {
      const Original = AudioContext;
      window.AudioContext = class extends Original {
        constructor(options?: AudioContextOptions) {
          super(options);
          counted.__audioContexts += 1;
        }
      };
    }
    if (typeof VideoDecoder === 'undefined') return;
    const decode = VideoDecoder.prototype.decode;
    VideoDecoder.prototype.decode = function (chunk: EncodedVideoChunk) {
      if (chunk.timestamp >= 0) counted.__pageDecodes += 1;
      return decode.call(this, chunk);
    };
  });
}
const pageDecodes = () => page.evaluate(() => (window as unknown as { __pageDecodes: number }).__pageDecodes);

interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
}
interface Figures {
  received: number;
  decoded: number;
  width: number;
  height: number;
  decode_time_us?: number;
  area: {
    shown: boolean;
    box: Box;
    clip: Box;
    device_scale: number;
    dimmed: boolean;
    floating: Box[];
  };
}

/** get_picture_figures, asked over a connection of its own to the development bridge. */
/** One command through the page's own bridge connection address, as the page would call it. */
function bridgeCall<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const address = new URL(stack.pageUrl());
  const bridge = new URL(address.searchParams.get('kvBridge')!);
  bridge.searchParams.set('token', address.searchParams.get('kvToken')!);
  return page.evaluate(
    ({ url, cmd, args }) =>
      new Promise<T>((resolve, reject) => {
        const socket = new WebSocket(url);
        socket.onopen = () => socket.send(JSON.stringify({ id: 1, cmd, args }));
        socket.onmessage = (event) => {
          const answer = JSON.parse(String(event.data)) as { ok?: T; error?: string };
          socket.close();
          if ('ok' in answer) resolve(answer.ok as T);
          else reject(new Error(answer.error ?? `no answer to ${cmd}`));
        };
        socket.onerror = () => reject(new Error('bridge connection failed'));
      }),
    { url: bridge.toString(), cmd, args },
  );
}

function pictureFigures(): Promise<Figures> {
  return bridgeCall<Figures>('get_picture_figures');
}

const statuses = () => page.evaluate(() => (window as unknown as { __statuses: string[] }).__statuses);

const boxesOf = (elements: readonly FloatingElement[]) =>
  elements.map(({ x, y, width, height }) => ({ x, y, width, height }));

/** The floating elements shown, and whether the window was told exactly their rectangles. */
async function leftToPage() {
  const shown = await shownFloating(page);
  const { area } = await pictureFigures();
  return {
    names: shown.map((element) => element.name),
    same: JSON.stringify(boxesOf(shown)) === JSON.stringify(area.floating),
  };
}

/** Keeps every set_picture_area the page sends over the development bridge, in order. */
function recordAreasSent(target: BrowserContext) {
  return target.addInitScript(() => {
    const sent: unknown[] = [];
    (window as unknown as { __areasSent: unknown[] }).__areasSent = sent;
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      if (typeof data === 'string' && data.includes('"set_picture_area"')) sent.push(JSON.parse(data).args);
      return send.call(this, data);
    };
  });
}
const areasSent = () => page.evaluate(() => (window as unknown as { __areasSent: Figures['area'][] }).__areasSent);
const view = () => page.getByTestId('session-view');

/** A DOM element's box as the area reports it. */
const boxOf = (testId: string) =>
  page.evaluate((id) => {
    const rect = document.querySelector(`[data-testid="${id}"]`)!.getBoundingClientRect();
    return { x: rect.x, y: rect.y, width: rect.width, height: rect.height };
  }, testId);

/** The video canvas's bitmap: its size and how many of its pixels are not fully transparent. */
const canvasPixels = () =>
  page.evaluate(() => {
    const canvas = document.querySelector('[data-testid="video-canvas"]') as HTMLCanvasElement;
    const data = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
    let painted = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0) painted += 1;
    return { width: canvas.width, height: canvas.height, painted };
  });

async function toolbarButton(name: string) {
  await page.mouse.move(500, 30);
  await page.mouse.move(502, 32);
  await page.getByTestId('session-toolbar').and(page.locator('[data-visible="true"]')).waitFor();
  return page.getByRole('button', { name, exact: true });
}

async function nativeSession() {
  await openDemoSession(stack, page);
  await expect.poll(() => view().getAttribute('data-picture'), { timeout: 20000 }).toBe('native');
  await expect.poll(statuses, { timeout: 20000 }).toContain('Receiving frames');
  await expect.poll(async () => (await pictureFigures()).width, { timeout: 20000 }).toBe(1280);
}

describe('the session screen when the backend decodes the picture', () => {
  it('reads its status and frame rate from the decoder\'s figures, reports the canvas box, and leaves the canvas empty', async () => {
    await nativeSession();
    await expect
      .poll(async () => Number((await page.getByTestId('stream-figures').innerText()).match(/(\d+) fps/)?.[1] ?? 0), {
        timeout: 10000,
      })
      // The agent sends 30 a second; counted from the figures' differences, not 0 and not a trickle.
      .toBeGreaterThanOrEqual(15);
    expect((await pictureFigures()).decoded).toBeGreaterThan(0);
    await expect.poll(() => page.getByTestId('picture-size').innerText()).toBe('1280×720');

    // Sized like the picture, so input maps as on the page path, but never drawn into.
    await expect.poll(async () => (await canvasPixels()).width).toBe(1280);
    expect(await canvasPixels()).toEqual({ width: 1280, height: 720, painted: 0 });
    expect(await pageDecodes()).toBe(0);

    // Fit in a 1000×700 window, the whole picture shown.
    await expect.poll(async () => (await pictureFigures()).area.box).toEqual(await boxOf('video-canvas'));
    const { area } = await pictureFigures();
    expect(area).toMatchObject({ shown: true, dimmed: false, device_scale: 1 });
    expect(area.box).toEqual({ x: 0, y: 68.75, width: 1000, height: 562.5 });
    expect(area.clip).toEqual(await boxOf('drawing-area'));

    // The page is drawn as on the page path, the window painting the picture over it: the
    // document's own background, the session screen black.
    const backgrounds = await page.evaluate(() =>
      [document.documentElement, document.body, document.getElementById('root')!, document.querySelector('[data-testid="session-view"]')!].map(
        (element) => getComputedStyle(element).backgroundColor,
      ),
    );
    expect(backgrounds).toEqual(['rgba(0, 0, 0, 0)', 'rgb(2, 6, 23)', 'rgba(0, 0, 0, 0)', 'rgb(0, 0, 0)']);

    // The decoder's time per picture, from its figures, where the page path shows its own.
    expect((await pictureFigures()).decode_time_us).toBeGreaterThan(0);
    await expect
      .poll(() => page.getByTestId('decode-time').innerText().catch(() => ''), { timeout: 10000 })
      .toMatch(/^decode \d+\.\d ms$/);
  });

  it('leaves the floating elements\' rectangles to the page, opaque, and follows the toolbar as it slides away', async () => {
    await recordAreasSent(context);
    await nativeSession();
    const toolbarWidth = (await boxOf('session-toolbar')).width;

    // What the page shows floating is what the window leaves to it (read again until no figure's
    // text changed its width between the two readings).
    await expect.poll(leftToPage, { timeout: 10000 }).toMatchObject({ same: true });
    const shown = await shownFloating(page);
    expect(shown.map((element) => element.name)).toEqual(
      expect.arrayContaining(['session-toolbar', 'stream-figures', 'connection-figures']),
    );
    // No picture lies under them on this path: each is opaque and blurs nothing.
    for (const element of shown) {
      expect({ name: element.name, alpha: alphaOf(element.background), backdrop: element.backdropFilter }).toEqual({
        name: element.name,
        alpha: 1,
        backdrop: 'none',
      });
    }

    // Hidden, the toolbar gives its rectangle back to the picture, after sliding up through
    // several frames, each one reported.
    await page.mouse.move(500, 650);
    await expect.poll(() => page.getByTestId('session-toolbar').getAttribute('data-visible'), { timeout: 6000 }).toBe('false');
    await expect
      .poll(async () => {
        const now = await leftToPage();
        return now.same && !now.names.includes('session-toolbar');
      }, { timeout: 10000 })
      .toBe(true);
    const toolbarTops = new Set(
      (await areasSent()).flatMap((area) => area.floating.filter((box) => box.width === toolbarWidth).map((box) => box.y)),
    );
    expect(toolbarTops.size).toBeGreaterThan(2);
  });

  it('reports a new box for another scaling mode and for scrolling in 1:1, maps a click as the page path does, and says shown:false when the screen is left', async () => {
    await nativeSession();
    await (await toolbarButton('1:1')).click();
    await expect.poll(async () => (await pictureFigures()).area.box).toEqual({ x: 0, y: 0, width: 1280, height: 720 });

    await page.getByTestId('drawing-area').evaluate((area) => area.scrollTo(200, 20));
    await expect.poll(async () => (await pictureFigures()).area.box).toEqual({ x: -200, y: -20, width: 1280, height: 720 });
    expect((await pictureFigures()).area.clip).toEqual({ x: 0, y: 0, width: 1000, height: 700 });

    await (await toolbarButton('Fill')).click();
    await expect.poll(async () => (await pictureFigures()).area.box).toEqual({ x: 0, y: 0, width: 1000, height: 700 });
    expect(await pageDecodes()).toBe(0);

    // The canvas keeps the picture's size: a click maps to the same remote point as on the page
    // path (a quarter across, half-way down: 0x4000, 0x8000).
    await stack.agent.reset();
    await page.mouse.move(500, 650);
    await expect.poll(() => page.getByTestId('session-toolbar').getAttribute('data-visible'), { timeout: 6000 }).toBe('false');
    await page.mouse.click(250, 350);
    const pressed = (plaintexts: string[]) =>
      plaintexts.filter((p) => p.startsWith('04') && p.slice(12, 14) === '01');
    expect(pressed(await stack.agent.receivedUntil((p) => pressed(p).length >= 1))).toEqual(['040040008000010000']);

    await (await toolbarButton('Disconnect')).click();
    await page.waitForURL((url) => url.pathname === '/');
    await expect.poll(async () => (await pictureFigures()).area.shown).toBe(false);
    expect(await page.evaluate(() => document.documentElement.dataset.picture)).toBeUndefined();
  });

  it('records in the window into the recordings folder, never through the page, and says where the file went', async () => {
    await nativeSession();
    await (await toolbarButton('Record session')).click();
    await page.getByTestId('rec-badge').waitFor({ timeout: 20000 });
    await expect
      .poll(async () => (await bridgeCall<{ state: string; seconds: number }>('get_recording_state')).seconds, { timeout: 20000 })
      .toBeGreaterThan(1.5);
    // The page neither decodes nor draws anything for the recording.
    expect((await pictureFigures()).area).not.toHaveProperty('page_copy');
    expect((await canvasPixels()).painted).toBe(0);
    expect(await pageDecodes()).toBe(0);

    await (await toolbarButton('Stop recording')).click();
    const outcome = page.getByTestId('recording-outcome');
    await expect.poll(() => outcome.innerText().catch(() => ''), { timeout: 20000 }).toMatch(/^Saved to /);
    const { files } = await bridgeCall<{ files: Array<{ path: string }> }>('get_recording_state');
    expect(files).toHaveLength(1);
    const file = files[0].path;
    // The folder the page names none of: the system's downloads folder, here the bridge's home.
    expect(path.dirname(file)).toBe(downloads);
    expect(path.basename(file)).toMatch(/^kelvane-\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d\.mp4$/);
    expect(await outcome.innerText()).toContain(file);
    const probe = JSON.parse(
      execFileSync('ffprobe', [
        '-v', 'error', '-count_frames',
        '-show_entries', 'stream=codec_type,codec_name,width,height,nb_read_frames', '-of', 'json', file,
      ]).toString(),
    ) as { streams: Array<{ codec_type: string; codec_name: string; width?: number; height?: number; nb_read_frames: string }> };
    expect(probe.streams[0]).toMatchObject({ codec_type: 'video', codec_name: 'h264', width: 1280, height: 720 });
    expect(Number(probe.streams[0].nb_read_frames)).toBeGreaterThan(10);
    expect(probe.streams[1]).toMatchObject({ codec_type: 'audio', codec_name: 'aac' });
    await expect.poll(() => page.getByTestId('rec-badge').count()).toBe(0);
  });

  it('plays no sound in the page and says in the sound control why the window plays none', async () => {
    await nativeSession();
    // No sound server beside the test's bridge: the window says so, the page makes no audio context.
    const sound = await bridgeCall<{ available: boolean; connecting: boolean; reason: string | null }>('get_sound_state');
    expect(sound.available).toBe(false);
    await toolbarButton('Mute');
    await expect
      .poll(() => page.getByTestId('sound-controls').getByRole('button', { name: 'Mute', exact: true }).getAttribute('title'), { timeout: 10000 })
      .toMatch(/^No sound: no sound server/);
    expect(await page.evaluate(() => (window as unknown as { __audioContexts?: number }).__audioContexts ?? 0)).toBe(0);
  });
});
