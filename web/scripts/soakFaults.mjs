// The faults of the soak, in the order they take turns: each `run` is an async function of the
// soak's context ({ driver, demo, size, downloads }) that injects one fault and returns when the
// fault is over (the page may still be recovering), with a note for the report or nothing. A
// fault throws when the demo server or the page refuses it, with the answer in the message.

import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';

import { sleep } from './webkitDriver.mjs';

const CLIPBOARD_BYTES = 1024 * 1024;
const SILENCE_MS = 12_000;
const BUSY_MS = 1500;
const LARGER_PICTURE = { width: 1920, height: 1080 };
const LARGER_PICTURE_MS = 20_000;
const RECORDING_MS = 30_000;

/** POSTs to the demo server's test control; `accept` lists statuses that are not failures. */
async function control(demo, what, body = {}, accept = []) {
  const response = await fetch(`${demo.url}${what}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  const text = await response.text();
  if (!response.ok && !accept.includes(response.status)) throw new Error(`${what}: ${response.status} ${text}`);
  return text;
}

/** One command through the window's own script bridge; throws with the backend's error text. */
function bridgeCall(driver, cmd, args) {
  return driver.execute(
    `return window.webkit.messageHandlers.kelvane.postMessage({ cmd: arguments[0], args: arguments[1] })
       .then((value) => ({ value }), (error) => ({ error: String(error && error.message ? error.message : error) }));`,
    [cmd, args],
  ).then((answer) => {
    if (answer && 'error' in answer) throw new Error(`${cmd}: ${answer.error}`);
    return answer?.value;
  });
}

/** Clicks one of the session toolbar's buttons by its title, the way the page's own handler runs. */
function pressToolbarButton(driver, title) {
  return driver.execute(
    `const button = document.querySelector('button[title="' + arguments[0] + '"]');
     if (!button) return false;
     button.click();
     return true;`,
    [title],
  ).then((pressed) => {
    if (!pressed) throw new Error(`no "${title}" button on the session screen`);
  });
}

export const FAULTS = [
  {
    id: 'close',
    name: 'close',
    run: async ({ demo }) => {
      await control(demo, '/test/viewer/close', { mode: 'close' });
    },
  },
  {
    id: 'reset',
    name: 'reset',
    run: async ({ demo }) => {
      await control(demo, '/test/viewer/close', { mode: 'reset' });
    },
  },
  {
    id: 'silence',
    name: 'silence 12 s',
    run: async ({ demo }) => {
      await control(demo, '/test/viewer/silence', { direction: 'both' });
      await sleep(SILENCE_MS);
      // The page may have replaced the silent connection by then; the newer one is not silent.
      await control(demo, '/test/viewer/resume', {}, [404]);
    },
  },
  {
    id: 'busy',
    name: 'page busy 1.5 s',
    run: async ({ driver }) => {
      await driver.execute(`const end = performance.now() + ${BUSY_MS}; while (performance.now() < end) {} return true;`);
    },
  },
  {
    id: 'size',
    name: 'picture size change',
    run: async ({ demo, size }) => {
      await control(demo, '/test/agent/video', LARGER_PICTURE);
      await sleep(LARGER_PICTURE_MS);
      await control(demo, '/test/agent/video', size);
    },
  },
  {
    id: 'clipboard',
    name: 'clipboard 1 MiB each way',
    run: async ({ driver, demo }) => {
      // Towards the remote machine: the page pushes 1 MiB through send_clipboard.
      await bridgeCall(driver, 'send_clipboard', { text: 'v'.repeat(CLIPBOARD_BYTES) });
      // From it: the agent sends 1 MiB of clipboard text (0x0A, u32 LE length, UTF-8), and the
      // page takes it.
      const message = Buffer.alloc(5 + CLIPBOARD_BYTES, 'a');
      message.writeUInt8(0x0a, 0);
      message.writeUInt32LE(CLIPBOARD_BYTES, 1);
      await control(demo, '/test/agent/send', { hex: message.toString('hex') });
      const deadline = Date.now() + 10_000;
      for (;;) {
        const length = await driver.execute(
          `return window.webkit.messageHandlers.kelvane.postMessage({ cmd: 'get_remote_clipboard', args: {} })
             .then((text) => (text ? text.length : 0));`,
        );
        if (length === CLIPBOARD_BYTES) return;
        if (Date.now() > deadline) throw new Error(`the remote clipboard text did not arrive (last length ${length})`);
        await sleep(200);
      }
    },
  },
  {
    id: 'recording',
    name: 'recording 30 s',
    run: async ({ driver, downloads }) => {
      const before = new Set(readdirSync(downloads));
      await pressToolbarButton(driver, 'Record session');
      await sleep(RECORDING_MS);
      await pressToolbarButton(driver, 'Stop recording');
      const deadline = Date.now() + 15_000;
      for (;;) {
        const saved = readdirSync(downloads).filter((name) => !before.has(name) && /^kelvane-.*\.(mp4|webm)$/.test(name));
        const size = saved.length ? statSync(path.join(downloads, saved[0])).size : 0;
        if (size > 0) return `${saved[0]}, ${(size / 1024).toFixed(0)} KiB`;
        if (Date.now() > deadline) throw new Error('no recording file was saved within 15 s of stopping');
        await sleep(250);
      }
    },
  },
];
