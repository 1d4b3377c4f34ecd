// The run script's mode without a display: on the virtual display in $DISPLAY, opens the real
// application window through WebKitWebDriver, signs in with the page's own controls, connects to
// the demo desktop, waits for the picture, saves a screenshot of the session screen, and ends the
// window and everything it started.
//
//   node web/scripts/runWindowHeadless.mjs --viewer PATH --server URL --screenshot FILE.png
//        [--username demo] [--password kelvane-demo] [--data-home DIR]
//
// The viewer gets a private XDG_DATA_HOME (a fresh temporary one unless --data-home is given), so
// no sign-in is remembered from an earlier run and this run leaves none behind.

import { spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { descendants, isAlive } from './processTree.mjs';
import { WebKitDriver, sleep } from './webkitDriver.mjs';
import { openDemoSessionInWindow } from './windowSession.mjs';

const { values: options } = parseArgs({
  options: {
    viewer: { type: 'string' },
    server: { type: 'string' },
    screenshot: { type: 'string' },
    username: { type: 'string', default: 'demo' },
    password: { type: 'string', default: 'kelvane-demo' },
    'data-home': { type: 'string' },
  },
});
for (const required of ['viewer', 'server', 'screenshot']) {
  if (!options[required]) {
    console.error(`run: --${required} is required`);
    process.exit(2);
  }
}
if (!process.env.DISPLAY) {
  console.error('run: no DISPLAY for the window (start a virtual display first)');
  process.exit(2);
}

const log = (line) => console.log(`run: ${line}`);
const ownDataHome = !options['data-home'];
const dataHome = options['data-home'] ?? mkdtempSync(path.join(tmpdir(), 'kelvane-run-'));
mkdirSync(dataHome, { recursive: true });

let driver = null;
let stopping = null;

/** Ends the window and the driver; anything they left running is ended too and reported. */
function stopAll() {
  stopping ??= (async () => {
    if (!driver) return;
    const started = descendants(driver.process.pid);
    await driver.stop();
    for (let attempt = 0; attempt < 50 && started.some((p) => isAlive(p.pid)); attempt++) await sleep(100);
    for (const leftover of started.filter((p) => isAlive(p.pid))) {
      console.error(`run: ${leftover.name} (${leftover.pid}) was still running after the window closed; ending it`);
      try {
        process.kill(leftover.pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
    if (ownDataHome) rmSync(dataHome, { recursive: true, force: true });
  })();
  return stopping;
}

for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => {
    void stopAll().then(() => process.exit(130));
  });
}

try {
  driver = await WebKitDriver.start({
    ...process.env,
    XDG_DATA_HOME: dataHome,
    XDG_CACHE_HOME: path.join(dataHome, 'cache'),
    // The window keeps its size and position there: a run starts from the built-in size.
    XDG_CONFIG_HOME: path.join(dataHome, 'config'),
    NO_COLOR: '1',
  });
  log("opening the viewer's window on the virtual display " + process.env.DISPLAY);
  await driver.startSession(path.resolve(options.viewer), ['--automation']);
  const picture = await openDemoSessionInWindow(
    driver,
    { serverUrl: options.server, username: options.username, password: options.password },
    log,
  );
  log(`the canvas shows the remote picture (${picture.width}x${picture.height})`);
  // A moment of live video, so the screenshot shows the session as a user sees it.
  await sleep(1000);
  const file = path.resolve(options.screenshot);
  mkdirSync(path.dirname(file), { recursive: true });
  // What the display shows: the window paints the picture itself above the web view, so the web
  // view's own snapshot would miss it.
  const shot = spawnSync('import', ['-window', 'root', `png:${file}`], { encoding: 'utf8' });
  if (shot.status !== 0) {
    log(`the display could not be read (${(shot.stderr || shot.error?.message || '').trim()}); the web view's snapshot instead`);
    writeFileSync(file, await driver.screenshot());
  }
  log(`screenshot of the session screen saved to ${file}`);
  await stopAll();
  log('the window and its processes have ended');
} catch (error) {
  console.error(`run: ${error instanceof Error ? error.message : error}`);
  await stopAll();
  process.exit(1);
}
