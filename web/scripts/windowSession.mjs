// Drives the application's window the way a user does: the sign-in form, the machine list, the
// session screen. Shared by the run script without a display and the decode latency benchmark.

import { sleep } from './webkitDriver.mjs';

const PAGE_RENDERED = `
  const root = document.getElementById('root');
  return document.readyState === 'complete' && root !== null && root.childElementCount > 0;`;

const SIGN_IN_SHOWN = `return document.getElementById('username') !== null;`;

const DEMO_DESKTOP_ONLINE = `
  return [...document.querySelectorAll('[data-testid="machine-row"][role="button"]')]
    .some((row) => row.textContent.includes('Demo Desktop'));`;

const SESSION_STATUS = `
  const view = document.querySelector('[data-testid="session-view"]');
  return view && view.getAttribute('data-status');`;

// The video canvas has a size and more than a handful of colours in a grid of samples: a picture,
// not an empty or single-coloured canvas.
const CANVAS_PICTURE = `
  const canvas = document.querySelector('[data-testid="video-canvas"]');
  if (!canvas || canvas.width === 0 || canvas.height === 0) return null;
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  const colours = new Set();
  for (let y = 0; y < canvas.height; y += 16)
    for (let x = 0; x < canvas.width; x += 16) {
      const i = (y * canvas.width + x) * 4;
      colours.add((data[i] << 16) | (data[i + 1] << 8) | data[i + 2]);
    }
  return colours.size > 8 ? { width: canvas.width, height: canvas.height, colours: colours.size } : null;`;

// Who draws the picture in this window, and the window's own picture figures (native path).
const PICTURE_PATH = `return window.webkit.messageHandlers.kelvane.postMessage({ cmd: 'get_picture_path', args: {} });`;
const NATIVE_PICTURE = `
  return window.webkit.messageHandlers.kelvane.postMessage({ cmd: 'get_picture_figures', args: {} })
    .then((f) => (f && f.painted > 0 && f.width > 0 ? { width: f.width, height: f.height, painted: f.painted } : null));`;

/** Waits until the page shows its sign-in form. */
export async function waitForSignIn(driver) {
  await driver.waitFor(PAGE_RENDERED, 'the page to render');
  await driver.waitFor(SIGN_IN_SHOWN, 'the sign-in form');
}

/** Signs in with the page's own form and waits until the machine list shows Demo Desktop online. */
export async function signIn(driver, { serverUrl, username, password }, log = () => {}) {
  log('signing in as ' + username);
  await driver.fill('#server-url', serverUrl);
  await driver.fill('#username', username);
  await driver.fill('#password', password);
  await driver.click(await driver.find('button[type="submit"]'));
  await driver.waitFor(DEMO_DESKTOP_ONLINE, 'Demo Desktop to be listed online', 30000);
}

/**
 * Connects to the demo desktop from the machine list and waits until the session screen reads
 * "Receiving frames" and the picture is shown: on the page's canvas, or, when the window draws the
 * picture itself, painted by the window (its figures say so).
 * @returns {Promise<{ width: number, height: number, colours?: number, painted?: number }>}
 */
export async function connectToDemoDesktop(driver, log = () => {}) {
  log('connecting to demo-desktop');
  await driver.click(
    await driver.findByXPath('//*[@data-testid="machine-row"][@role="button"][.//*[text()="Demo Desktop"]]'),
  );

  const deadline = Date.now() + 30000;
  let status = null;
  while (status !== 'Receiving frames') {
    status = await driver.execute(SESSION_STATUS).catch(() => null);
    if (Date.now() > deadline) throw new Error(`the session did not start receiving frames (status: ${status})`);
    if (status !== 'Receiving frames') await sleep(100);
  }
  log('status: Receiving frames');
  const path = await driver.execute(PICTURE_PATH).catch(() => null);
  if (path?.path === 'native') return driver.waitFor(NATIVE_PICTURE, 'the picture painted by the window', 20000);
  return driver.waitFor(CANVAS_PICTURE, 'the picture on the canvas', 20000);
}

/**
 * Signs in with the page's own form, connects to the demo desktop from the machine list and waits
 * until the session screen reads "Receiving frames" and its canvas shows the picture.
 * @returns {Promise<{ width: number, height: number, colours: number }>}
 */
export async function openDemoSessionInWindow(driver, account, log = () => {}) {
  await waitForSignIn(driver);
  await signIn(driver, account, log);
  return connectToDemoDesktop(driver, log);
}
