// Click on a machine → its first picture on the screen, in the application's window, read from
// what the display shows: FFmpeg records a band of the picture's box on the window's X display
// (each frame with the wall-clock time it was read), the click's wall-clock time is taken here
// just before the click is sent to WebKitWebDriver, and the first recorded frame where the band
// shows the demo desktop's picture is the answer. For the window's own picture path (the backend
// decodes and a widget paints, KV_PICTURE=native) and the page's (WebCodecs and a canvas,
// KV_PICTURE=page): the first connect after the window opened and, after leaving the session for
// the machine list, connecting again. Beside it, the page's own start marks ("kv:click" ...) and,
// for the bridge calls that place and report the picture, when the page sent them and had their
// answers, all on the same clock, so one can see where the time goes. A report, not a test.
//
//   node web/scripts/firstPicture.mjs [--paths native,page] [--runs 5] [--again 2] [--video 1280x720@30]
//        [--fps 60] [--json FILE] [--out FILE] [--keep] [--list-pause MS]
//   node web/scripts/firstPicture.mjs --summarize FILE [--summarize FILE ...] [--out FILE]
//
// --fps: the recording's frame rate. --json appends each connect's figures as a line of JSON
// (--summarize reports those of one or more runs together); --out appends the tables; --keep keeps the recordings (their files are named in the JSON).
// --list-pause: stay on the machine list this long before each click, as a user reading it
// would (default 0: the click follows as soon as the list shows and the recording runs, about
// 0.1-0.2 s later).
//
// Needs $DISPLAY (bench/first_picture.sh gives the window a private Xvfb display), FFmpeg with
// x11grab, WebKitWebDriver. Binaries as in backend.mjs. Each of --runs windows per path (paths in
// turn) signs in, connects once ("first connect"), then leaves and connects --again times. One
// window per path before them is not counted: it fills the cache directory every window of the
// run shares, as a user's is filled, and finds where the picture's box lies on the display.
//
// The picture on the screen: the band (the box's right middle, where the demo desktop shows only
// its blue-to-teal background) has at least PICTURE_SHARE of its pixels in that background's
// colours. The frame's time is when it was read from the display: the picture arrived at most
// one frame interval (1/--fps s) before it. "Session screen on the screen" is the first frame
// whose band differs from the last frame before the click in most of its pixels.

import { appendFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { findBinary, startDemoServer, stopProcess } from './backend.mjs';
import { ScreenRecorder, checkRecorderTools, grabDisplay, readRecording } from './screenRecorder.mjs';
import { WebKitDriver, sleep } from './webkitDriver.mjs';
import { signIn, waitForSignIn } from './windowSession.mjs';

const DEMO_USER = { username: 'demo', password: 'kelvane-demo' };
const { values: options } = parseArgs({
  options: {
    paths: { type: 'string', default: 'native,page' },
    runs: { type: 'string', default: '5' },
    again: { type: 'string', default: '2' },
    video: { type: 'string', default: '1280x720@30' },
    fps: { type: 'string', default: '60' },
    json: { type: 'string' },
    out: { type: 'string' },
    keep: { type: 'boolean', default: false },
    'list-pause': { type: 'string', default: '0' },
    summarize: { type: 'string', multiple: true },
  },
});
const PATHS = options.paths.split(',').map((p) => p.trim()).filter(Boolean);
const RUNS = Number(options.runs);
const AGAIN = Number(options.again);
const FPS = Number(options.fps);
const LIST_PAUSE_MS = Number(options['list-pause']);
for (const p of PATHS) if (p !== 'native' && p !== 'page') throw new Error(`--paths: unknown path ${p}`);
const DISPLAY = process.env.DISPLAY;
if (!DISPLAY && !options.summarize) throw new Error('no $DISPLAY: run it through bench/first_picture.sh, which makes a private one');

// The band of the picture's box that is recorded, as fractions of the box.
const BAND = { left: 0.55, top: 0.4, width: 0.35, height: 0.2 };
const PICTURE_SHARE = 0.6;
const CHANGED_SHARE = 0.5;
// The recording goes on this long after the page says the picture is there.
const AFTER_SIGNAL_MS = 400;

const STEPS = ['click', 'session-created', 'screen-shown', 'decoder-created', 'stream-asked', 'stream-started', 'first-message', 'first-video', 'first-decoded', 'first-drawn', 'audio-created'];

// Page scripts. Times in the page are taken on its own clock and handed back with that clock's
// offset to the wall clock (Date.now() - performance.now()), so that they line up with the
// recording's and this script's times.
const READ_MARKS = `
  const marks = {};
  for (const entry of performance.getEntriesByType('mark')) if (entry.name.startsWith('kv:')) marks[entry.name.slice(3)] = entry.startTime;
  return { marks, epoch: Date.now() - performance.now() };`;
const FIRST_DRAWN = `return performance.getEntriesByName('kv:first-drawn').length > 0;`;
const FIRST_DECODED = `return performance.getEntriesByName('kv:first-decoded').length > 0;`;
const PICTURE_PATH = `return window.webkit.messageHandlers.kelvane.postMessage({ cmd: 'get_picture_path', args: {} });`;
const MACHINE_ONLINE = `
  return [...document.querySelectorAll('[data-testid="machine-row"][role="button"]')]
    .some((row) => row.textContent.includes('Demo Desktop'));`;
const DISCONNECT = `const b = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Disconnect'); if (b) b.click(); return b !== undefined;`;
// The video canvas's box, once it has the picture's shape (width / height = `ratio`): the page
// gives it that shape when it knows the picture's size.
const PICTURE_BOX = (ratio) => `
  const canvas = document.querySelector('[data-testid="video-canvas"]');
  if (!canvas) return null;
  const r = canvas.getBoundingClientRect();
  if (r.height === 0 || Math.abs(r.width / r.height - ${ratio}) > 0.01) return null;
  return { left: r.left, top: r.top, width: r.width, height: r.height, scale: window.devicePixelRatio };`;
const [VIDEO_WIDTH, VIDEO_HEIGHT] = options.video.split('@')[0].split('x').map(Number);
const CANVAS_BOX = PICTURE_BOX(VIDEO_WIDTH / VIDEO_HEIGHT);
// A magenta block at a known place in the page, to find where the web view lies on the display.
const MARKER = { left: 37, top: 23, width: 64, height: 48 };
const SHOW_MARKER = `
  const m = document.createElement('div');
  m.id = 'kv-screen-marker';
  Object.assign(m.style, { position: 'fixed', left: '${MARKER.left}px', top: '${MARKER.top}px', width: '${MARKER.width}px',
    height: '${MARKER.height}px', background: 'rgb(255, 0, 255)', zIndex: '2147483647', pointerEvents: 'none' });
  document.body.appendChild(m);
  return window.devicePixelRatio;`;
const HIDE_MARKER = `document.getElementById('kv-screen-marker')?.remove(); return true;`;
// Every answer of the bridge calls that start the session and place and report the picture, with
// when it was sent and answered (page clock). The handler is looked up at each call, so a
// postMessage of its own on the handler sees every call; calls made by this script go around it.
const TRACE_START = `
  const handler = window.webkit.messageHandlers.kelvane;
  if (!window.__kvTrace) {
    const send = handler.postMessage.bind(handler);
    const watched = new Set(['get_picture_path', 'create_session', 'start_stream', 'get_picture_figures', 'set_picture_area']);
    const trace = { on: false, calls: [], send };
    const summary = (cmd, args, answer) => {
      if (cmd === 'set_picture_area') return { shown: args.shown, box: args.box };
      if (cmd === 'get_picture_figures' && answer) return { decoded: answer.decoded, painted: answer.painted, width: answer.width };
      return undefined;
    };
    handler.postMessage = (message) => {
      const answer = send(message);
      if (!trace.on || !watched.has(message && message.cmd)) return answer;
      const call = { cmd: message.cmd, sent: performance.now() };
      trace.calls.push(call);
      answer.then(
        (value) => { call.answered = performance.now(); call.summary = summary(message.cmd, message.args || {}, value); },
        () => { call.answered = performance.now(); call.failed = true; });
      return answer;
    };
    window.__kvTrace = trace;
  }
  // The page's thread, watched from inside: a timer every 10 ms that did not run for more than
  // 50 ms means the thread was busy (or waiting) that long.
  const trace = window.__kvTrace;
  clearInterval(trace.beat);
  trace.calls = [];
  trace.stalls = [];
  let last = performance.now();
  trace.beat = setInterval(() => {
    const now = performance.now();
    if (now - last > 50) trace.stalls.push([last, now]);
    last = now;
  }, 10);
  trace.on = true;
  return window.webkit.messageHandlers.kelvane.postMessage !== window.__kvTrace.send;`;
const TRACE_READ = `
  const trace = window.__kvTrace;
  if (!trace) return null;
  trace.on = false;
  clearInterval(trace.beat);
  return { calls: trace.calls, stalls: trace.stalls, epoch: Date.now() - performance.now() };`;
const WINDOW_FIGURES = `
  const send = window.__kvTrace ? window.__kvTrace.send : (m) => window.webkit.messageHandlers.kelvane.postMessage(m);
  return send({ cmd: 'get_picture_figures', args: {} });`;

const PAINTED_SINCE = (painted) => `
  const send = window.__kvTrace ? window.__kvTrace.send : (m) => window.webkit.messageHandlers.kelvane.postMessage(m);
  return send({ cmd: 'get_picture_figures', args: {} }).then((f) => f !== null && f.painted > ${painted});`;

async function until(driver, script, what, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await driver.execute(script).catch(() => null);
    if (value !== null && value !== undefined && value !== false) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}

// One cache directory for every window of the run (GStreamer's registry, Mesa's shader cache).
const scratch = mkdtempSync(path.join(tmpdir(), 'kelvane-first-picture-'));
process.on('exit', () => {
  if (!options.keep) rmSync(scratch, { recursive: true, force: true });
});
const cacheHome = path.join(scratch, 'cache');
let windowCount = 0;

async function openWindow(demo, picturePath) {
  const home = path.join(scratch, `window-${++windowCount}`);
  const driver = await WebKitDriver.start({
    ...process.env,
    XDG_DATA_HOME: path.join(home, 'data'),
    // The window keeps its size and position there: every window starts from the built-in size.
    XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_CACHE_HOME: cacheHome,
    NO_COLOR: '1',
    KV_PICTURE: picturePath,
  });
  const close = async () => {
    await driver.stop();
    rmSync(home, { recursive: true, force: true });
  };
  try {
    await driver.startSession(findBinary('viewer'), ['--automation']);
    await waitForSignIn(driver);
    await signIn(driver, { serverUrl: demo.url, ...DEMO_USER });
    const chosen = await driver.execute(PICTURE_PATH);
    if (chosen?.path !== picturePath) throw new Error(`KV_PICTURE=${picturePath}, but the window took ${JSON.stringify(chosen)}`);
    return { driver, close };
  } catch (error) {
    await close();
    throw error;
  }
}

/** Where the web view's top-left corner lies on the display, in the display's pixels. */
async function findWebView(driver) {
  const scale = await driver.execute(SHOW_MARKER);
  try {
    const deadline = Date.now() + 10000;
    for (;;) {
      const screen = await grabDisplay(DISPLAY);
      const found = findMagenta(screen);
      if (found) {
        const expected = { width: Math.round(MARKER.width * scale), height: Math.round(MARKER.height * scale) };
        if (found.width !== expected.width || found.height !== expected.height) {
          throw new Error(`the page's marker shows as ${found.width}x${found.height}, not ${expected.width}x${expected.height}`);
        }
        return { x: found.x - MARKER.left * scale, y: found.y - MARKER.top * scale, scale };
      }
      if (Date.now() > deadline) throw new Error("the page's marker did not show on the display");
    }
  } finally {
    await driver.execute(HIDE_MARKER);
  }
}

function findMagenta({ width, height, pixels }) {
  let [left, top, right, bottom] = [width, height, -1, -1];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = (y * width + x) * 4;
      if (pixels[i] > 240 && pixels[i + 1] < 16 && pixels[i + 2] > 240) {
        left = Math.min(left, x);
        right = Math.max(right, x);
        top = Math.min(top, y);
        bottom = Math.max(bottom, y);
      }
    }
  }
  return right < 0 ? null : { x: left, y: top, width: right - left + 1, height: bottom - top + 1 };
}

/** The recorded band, on the display, for a web view at `origin` and a picture box `box` (CSS pixels). */
function bandOnDisplay(origin, box) {
  const even = (n) => Math.max(2, Math.floor(n / 2) * 2);
  return {
    x: Math.round(origin.x + (box.left + box.width * BAND.left) * origin.scale),
    y: Math.round(origin.y + (box.top + box.height * BAND.top) * origin.scale),
    width: even(box.width * BAND.width * origin.scale),
    height: even(box.height * BAND.height * origin.scale),
  };
}

// The demo desktop's background: rgb(16 + t/10, 40 + t/3, 90 + t/4), t from 0 to 255 down the
// picture, with room for the colour conversions on the way (H.264's YUV and back).
function isBackground(b, g, r) {
  return r <= 70 && b >= 75 && b <= 180 && b - r >= 50 && g - r >= 12 && b - g >= 12;
}

function pictureShare(pixels) {
  let hits = 0;
  for (let i = 0; i < pixels.length; i += 4) if (isBackground(pixels[i], pixels[i + 1], pixels[i + 2])) hits++;
  return hits / (pixels.length / 4);
}

function changedShare(pixels, reference) {
  let changed = 0;
  for (let i = 0; i < pixels.length; i += 4) {
    // The recording is exact (no compression): any difference is a change on the screen.
    const d = Math.abs(pixels[i] - reference[i]) + Math.abs(pixels[i + 1] - reference[i + 1]) + Math.abs(pixels[i + 2] - reference[i + 2]);
    if (d > 6) changed++;
  }
  return changed / (pixels.length / 4);
}

/** From the recording: when the session screen and the picture reached the display (ms after `clickAt`). */
async function screenTimes(file, clickAt) {
  const { frames } = await readRecording(file);
  const before = frames.filter((f) => f.at <= clickAt);
  if (before.length === 0) throw new Error('the recording starts after the click');
  const reference = before.at(-1).pixels;
  if (pictureShare(reference) >= PICTURE_SHARE) return { problem: 'the picture was on the screen before the click', screen: NaN, picture: NaN };
  let screen = NaN;
  let picture = NaN;
  for (const frame of frames.slice(before.length)) {
    if (Number.isNaN(screen) && changedShare(frame.pixels, reference) >= CHANGED_SHARE) screen = frame.at - clickAt;
    if (pictureShare(frame.pixels) >= PICTURE_SHARE) {
      picture = frame.at - clickAt;
      break;
    }
  }
  const intervals = frames.slice(1).map((f, i) => f.at - frames[i].at);
  return { screen: Number.isNaN(screen) ? picture : screen, picture, frames: frames.length, longestGap: Math.max(...intervals) };
}

/**
 * One click on Demo Desktop from the machine list, recorded, and everything known about its way
 * to the first picture; times in ms after the click was sent.
 */
async function connectOnce(driver, picturePath, band, label) {
  await until(driver, MACHINE_ONLINE, 'Demo Desktop in the machine list');
  const row = await driver.findByXPath('//*[@data-testid="machine-row"][@role="button"][.//*[text()="Demo Desktop"]]');
  const before = picturePath === 'native' ? await driver.execute(WINDOW_FIGURES) : null;
  const traced = await driver.execute(TRACE_START);
  const file = path.join(scratch, `${picturePath}-${label.replace(/\W+/g, '-')}-${Date.now()}.nut`);
  // A user who reads the list first (an experiment's choice; by default the click comes as soon as
  // the list shows and the recording runs).
  if (LIST_PAUSE_MS > 0) await sleep(LIST_PAUSE_MS);
  const recorder = await ScreenRecorder.start({ display: DISPLAY, region: band, fps: FPS, file });
  let clickAt;
  let clickAnswered;
  try {
    clickAt = Date.now();
    await driver.click(row);
    clickAnswered = Date.now() - clickAt;
    // The page's own word that the picture is there, then a little more of the screen.
    if (picturePath === 'native') {
      await until(driver, PAINTED_SINCE(before?.painted ?? 0), 'the window to paint a picture');
      await until(driver, FIRST_DECODED, "the page's first-decoded mark");
    } else {
      await until(driver, FIRST_DRAWN, 'the first picture drawn by the page');
    }
    await recorder.waitForFrames(recorder.frames + Math.ceil((AFTER_SIGNAL_MS * FPS) / 1000) + 1);
  } finally {
    await recorder.stop();
  }
  const { marks, epoch } = await driver.execute(READ_MARKS);
  const trace = traced ? await driver.execute(TRACE_READ) : null;
  const box = await until(driver, CANVAS_BOX, "the picture's box", 5000).catch(() => null);
  const after = picturePath === 'native' ? await driver.execute(WINDOW_FIGURES) : null;
  const times = await screenTimes(file, clickAt);
  if (!options.keep) rmSync(file, { force: true });

  const fromClick = (pageMs, pageEpoch) => pageEpoch + pageMs - clickAt;
  const steps = {};
  for (const step of STEPS) if (marks[step] !== undefined) steps[`kv:${step}`] = fromClick(marks[step], epoch);
  if (trace) {
    const calls = trace.calls;
    const firstSent = (cmd, test = () => true) => calls.find((c) => c.cmd === cmd && test(c));
    const at = (call, key) => (call && call[key] !== undefined ? fromClick(call[key], trace.epoch) : undefined);
    steps['get_picture_path answered'] = at(firstSent('get_picture_path'), 'answered');
    steps['create_session answered'] = at(firstSent('create_session'), 'answered');
    steps['start_stream answered'] = at(firstSent('start_stream'), 'answered');
    if (picturePath === 'native') {
      const figures = calls.filter((c) => c.cmd === 'get_picture_figures' && c.summary);
      const base = figures[0]?.summary.decoded;
      steps["window's figures: first asked"] = at(figures[0], 'sent');
      steps["window's figures: first answer"] = at(figures[0], 'answered');
      steps["window's figures: first answer with a new picture"] = at(figures.find((c) => c.summary.decoded > base), 'answered');
      const placed = firstSent('set_picture_area', (c) => c.summary?.shown && c.summary.box?.width > 0);
      const ownBox = (c) => c.summary?.shown && sameBox(box, { left: c.summary.box.x, top: c.summary.box.y, width: c.summary.box.width, height: c.summary.box.height });
      const final = firstSent('set_picture_area', ownBox);
      // A box of another size first (before the page knew the picture's size), when there was one.
      if (placed && placed !== final) steps['set_picture_area, an earlier box: sent'] = at(placed, 'sent');
      steps["set_picture_area, the picture's box: sent"] = at(final, 'sent');
      steps["set_picture_area, the picture's box: answered"] = at(final, 'answered');
    }
  }
  steps['screen: session screen'] = times.screen;
  steps['screen: picture'] = times.picture;
  // When the page's thread stood still between the click and the picture on the screen.
  const stalls = (trace?.stalls ?? [])
    .map(([from, to]) => [fromClick(from, trace.epoch), fromClick(to, trace.epoch)])
    .filter(([from]) => from < times.picture && from > -50);

  // Agent stamp → painted of this session's first painted picture (native): how long the picture
  // itself took once the agent had sent it.
  let agentToPainted;
  if (after) {
    const lastBefore = before?.painted_latency_us?.at(-1)?.[0] ?? -1;
    const first = after.painted_latency_us?.find(([number]) => number > lastBefore);
    if (first) agentToPainted = first[1] / 1000;
  }
  return { clickAt, clickAnswered, box, times, steps, stalls, agentToPainted, traced, recording: options.keep ? file : undefined };
}

async function leaveSession(driver) {
  await until(driver, DISCONNECT, 'the Disconnect button');
  await until(driver, `return document.querySelector('[data-testid="session-view"]') === null;`, 'the session screen to go');
}

const records = [];
function note(picturePath, kind, run, result) {
  const record = { path: picturePath, kind, run, video: options.video, fps: FPS, ...result };
  records.push(record);
  if (options.json) appendFileSync(options.json, JSON.stringify(record) + '\n');
  const ms = (v) => (v === undefined || Number.isNaN(v) ? '–' : v.toFixed(0));
  const steps = Object.entries(result.steps)
    .filter(([name]) => !name.startsWith('screen'))
    .map(([name, v]) => `${name} ${ms(v)}`)
    .join(', ');
  console.info(
    `${picturePath} ${kind} (window ${run}): picture on the screen ${ms(result.times.picture)} ms, session screen ${ms(result.times.screen)}` +
      `${result.agentToPainted !== undefined ? `, agent→painted ${ms(result.agentToPainted)}` : ''}; ${steps}` +
      `; the page's thread stood still ${result.stalls.map(([from, to]) => `${ms(from)}-${ms(to)}`).join(', ') || 'never'} (over 50 ms)` +
      ` [${result.times.frames} frames, longest gap ${ms(result.times.longestGap)} ms]`,
  );
}

function sameBox(a, b) {
  return a && b && ['left', 'top', 'width', 'height'].every((k) => Math.abs(a[k] - b[k]) < 1);
}

async function measure() {
  await checkRecorderTools();
  const demo = await startDemoServer({ agent: 'media', extraArgs: ['--test-control', '--video', options.video] });
  try {
    // Per path: where the picture's box is (from a session of a window that is not counted).
    const boxes = {};
    for (const picturePath of PATHS) {
      const { driver, close } = await openWindow(demo, picturePath);
      try {
        await driver.click(await driver.findByXPath('//*[@data-testid="machine-row"][@role="button"][.//*[text()="Demo Desktop"]]'));
        await until(driver, picturePath === 'native' ? FIRST_DECODED : FIRST_DRAWN, 'the set-up session\'s picture');
        boxes[picturePath] = await until(driver, CANVAS_BOX, "the picture's box in the picture's shape");
        console.info(`${picturePath}: set-up window done; the picture's box ${JSON.stringify(boxes[picturePath])}`);
      } finally {
        await close();
      }
    }
    for (let run = 1; run <= RUNS; run++) {
      for (const picturePath of PATHS) {
        const { driver, close } = await openWindow(demo, picturePath);
        try {
          const origin = await findWebView(driver);
          const band = bandOnDisplay(origin, boxes[picturePath]);
          for (let connect = 0; connect <= AGAIN; connect++) {
            if (connect > 0) await leaveSession(driver);
            const kind = connect === 0 ? 'first connect' : 'again';
            const result = await connectOnce(driver, picturePath, band, `${run}-${connect}`);
            if (result.times.problem) {
              console.warn(`${picturePath} ${kind}: ${result.times.problem}: this connect is not counted`);
              continue;
            }
            if (!sameBox(result.box, boxes[picturePath])) {
              console.warn(`${picturePath}: the picture's box moved to ${JSON.stringify(result.box)}: this connect is not counted`);
              continue;
            }
            note(picturePath, kind, run, result);
          }
        } finally {
          await close();
        }
      }
    }
  } finally {
    await stopProcess(demo.process);
  }
}

if (options.summarize) {
  for (const file of options.summarize) {
    for (const line of readFileSync(file, 'utf8').split('\n').filter(Boolean)) records.push(JSON.parse(line));
  }
} else {
  await measure();
}

// The report.
const finite = (values) => values.filter((v) => v !== undefined && Number.isFinite(v)).sort((a, b) => a - b);
const median = (values) => {
  const s = finite(values);
  if (s.length === 0) return NaN;
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const ms = (v) => (Number.isFinite(v) ? v.toFixed(0) : '–');
const range = (values) => {
  const s = finite(values);
  return s.length ? `${ms(s[0])}-${ms(s.at(-1))}` : '–';
};
const groups = [];
for (const picturePath of PATHS) {
  for (const kind of ['first connect', 'again']) {
    const rows = records.filter((r) => r.path === picturePath && r.kind === kind);
    if (rows.length) groups.push({ name: `${picturePath}, ${kind}`, picturePath, kind, rows });
  }
}
const missing = records.filter((r) => !Number.isFinite(r.times.picture)).length;
const video = records[0]?.video ?? options.video;
const recordedFps = records[0]?.fps ?? FPS;
const lines = [
  `Click → first picture on the screen (${video}, recorded at ${recordedFps} fps: each time is the first frame showing the picture,`,
  `at most ${(1000 / recordedFps).toFixed(0)} ms after it arrived; ms from the click sent to WebKitWebDriver)${missing ? `; ${missing} connects without a picture on the screen` : ''}`,
  '',
  '| path | case | runs | picture on the screen: median (range) ms | each run (ms) |',
  '|---|---|---|---|---|',
  ...groups.map(({ picturePath, kind, rows }) => {
    const values = rows.map((r) => r.times.picture);
    return `| ${picturePath} | ${kind} | ${rows.length} | **${ms(median(values))}** (${range(values)}) | ${values.map(ms).join(' ')} |`;
  }),
  '',
  'Where the time goes (medians, ms from the click sent; `kv:` are the page\'s own marks, the bridge calls as the page saw them):',
  '',
  `| step | ${groups.map((g) => g.name).join(' | ')} |`,
  `|---|${groups.map(() => '---|').join('')}`,
];
const stepNames = [];
for (const record of records) for (const name of Object.keys(record.steps)) if (!stepNames.includes(name)) stepNames.push(name);
// In the order they are reached, each run's steps counted from its session screen's mark (which
// both paths have); what the screen shows last.
const typical = (name) => {
  const value = median(records.map((r) => r.steps[name] - r.steps['kv:screen-shown']));
  return (name.startsWith('screen:') ? 1e6 : 0) + (Number.isFinite(value) ? value : 1e5);
};
stepNames.sort((a, b) => typical(a) - typical(b));
for (const name of stepNames) {
  const cells = groups.map((g) => ms(median(g.rows.map((r) => r.steps[name]))));
  lines.push(`| ${name.startsWith('screen') ? `**${name}**` : name} | ${cells.join(' | ')} |`);
}
const painted = groups.map((g) => median(g.rows.map((r) => r.agentToPainted)));
if (painted.some(Number.isFinite)) lines.push(`| agent stamp → painted, that picture (not from the click) | ${painted.map(ms).join(' | ')} |`);
// The page's last step before the picture, to the picture on the screen.
const lastStep = (r) => r.steps["set_picture_area, the picture's box: sent"] ?? r.steps['kv:first-drawn'];
lines.push(
  `| from the page's last step (native: the box sent; page: kv:first-drawn) to the screen | ${groups.map((g) => ms(median(g.rows.map((r) => r.times.picture - lastStep(r))))).join(' | ')} |`,
);
const stood = (r) => r.stalls.reduce((sum, [from, to]) => sum + Math.min(to, r.times.picture) - from, 0);
lines.push(`| the page's thread standing still (over 50 ms at a time) before the picture, in all | ${groups.map((g) => ms(median(g.rows.map(stood)))).join(' | ')} |`);
lines.push(`| the click command's answer | ${groups.map((g) => ms(median(g.rows.map((r) => r.clickAnswered)))).join(' | ')} |`);
if (records.some((r) => !r.traced)) lines.push('', 'The bridge calls could not be followed in some windows (the handler kept its own postMessage).');
console.info('\n' + lines.join('\n'));
if (options.out) appendFileSync(options.out, lines.join('\n') + '\n');
process.exit(0);
