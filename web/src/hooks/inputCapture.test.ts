import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { attachInputCapture } from './inputCapture';

// A 1280×720 picture shown in a 1000×400 canvas box at (0, 0): the fitted picture is
// 711.1 × 400 with bars of 144.4 px at the left and right.
const BOX = { left: 0, top: 0, width: 1000, height: 400 };
const PICTURE_LEFT = (1000 - 400 * (16 / 9)) / 2;
const PICTURE_WIDTH = 400 * (16 / 9);
const CENTRE_X = PICTURE_LEFT + PICTURE_WIDTH / 2;

let canvas: HTMLCanvasElement;
let toolbar: HTMLElement;
let sent: number[][];
let clock: number;
let detach: () => void;

function attach() {
  detach = attachInputCapture(canvas, (bytes) => sent.push(Array.from(bytes)), { now: () => clock, isMac: false });
}

beforeEach(() => {
  vi.useFakeTimers();
  canvas = document.createElement('canvas');
  // As the frame handler does with the first decoded frame.
  canvas.width = 1280;
  canvas.height = 720;
  canvas.getBoundingClientRect = () => ({ ...BOX, right: 1000, bottom: 400, x: 0, y: 0, toJSON: () => ({}) });
  toolbar = document.createElement('div');
  document.body.append(canvas, toolbar);
  sent = [];
  clock = 1000;
  attach();
});

afterEach(() => {
  detach();
  canvas.remove();
  toolbar.remove();
  vi.useRealTimers();
});

const mouse = (type: string, x: number, y: number, init: MouseEventInit = {}, target: EventTarget = canvas) => {
  const event = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, ...init });
  target.dispatchEvent(event);
  return event;
};
const wheel = (init: WheelEventInit) => {
  const event = new WheelEvent('wheel', { bubbles: true, cancelable: true, clientX: CENTRE_X, clientY: 200, ...init });
  canvas.dispatchEvent(event);
  return event;
};
const u16 = (message: number[], offset: number) => message[offset] | (message[offset + 1] << 8);
const i16 = (message: number[], offset: number) => (u16(message, offset) << 16) >> 16;
const types = () => sent.map((m) => m[6]);

describe('mouse over the video canvas', () => {
  it('maps over the fitted picture', () => {
    mouse('mousedown', PICTURE_LEFT, 0, { button: 0 });
    mouse('mousedown', CENTRE_X, 200, { button: 1 });
    mouse('mousedown', PICTURE_LEFT + PICTURE_WIDTH, 400, { button: 4 });
    expect(sent).toEqual([
      [4, 0, 0, 0, 0, 0, 1, 0, 0],
      [4, 0x00, 0x80, 0x00, 0x80, 1, 1, 0, 0],
      [4, 0xff, 0xff, 0xff, 0xff, 4, 1, 0, 0],
    ]);
  });

  it('sends nothing for a press on the bars beside the picture, nor for its release', () => {
    const press = mouse('mousedown', 10, 200, { button: 0 });
    mouse('mousedown', 995, 399, { button: 2 });
    const release = mouse('mouseup', 10, 200, { button: 0 });
    mouse('mouseup', CENTRE_X, 200, { button: 2 });
    expect(press.defaultPrevented && release.defaultPrevented).toBe(true);
    expect(sent).toEqual([]);
  });

  it('sends nothing before the first frame has given the picture its size', () => {
    detach();
    canvas.removeAttribute('width');
    canvas.removeAttribute('height');
    attach();
    mouse('mousemove', 500, 200);
    mouse('mousedown', 500, 200);
    mouse('mouseup', 500, 200);
    wheel({ deltaY: 120 });
    vi.advanceTimersByTime(100);
    expect(sent).toEqual([]);
  });

  it('sends presses and releases with their button and cancels their default action', () => {
    const down = mouse('mousedown', 500, 200, { button: 3 });
    const up = mouse('mouseup', 500, 200, { button: 3 });
    expect(down.defaultPrevented && up.defaultPrevented).toBe(true);
    expect(sent.map((m) => [m[5], m[6]])).toEqual([
      [3, 1],
      [3, 2],
    ]);
  });

  it('releases a button pressed on the picture wherever it is let go, following the drag meanwhile', () => {
    mouse('mousedown', CENTRE_X, 200, { button: 0 });
    clock += 20;
    mouse('mousemove', 500, 5, { buttons: 1 }, toolbar);
    const release = mouse('mouseup', 500, 5, { button: 0 }, toolbar);
    expect(types()).toEqual([1, 0, 2]);
    expect(u16(sent[2], 3)).toBe(Math.floor((5 / 400) * 65535 + 0.5));
    // The page keeps its own default there (no text selection is at stake, a click is).
    expect(release.defaultPrevented).toBe(false);

    // Released outside the window: the window still gets the release.
    mouse('mousedown', CENTRE_X, 200, { button: 2 });
    mouse('mouseup', -40, -40, { button: 2 }, window);
    expect(sent.slice(3).map((m) => [m[5], m[6], u16(m, 1), u16(m, 3)])).toEqual([
      [2, 1, 32768, 32768],
      [2, 2, 0, 0],
    ]);
  });

  it('ignores releases and moves elsewhere when no press of its own is held', () => {
    mouse('mousemove', 500, 5, {}, toolbar);
    mouse('mouseup', 500, 5, { button: 0 }, toolbar);
    mouse('mousedown', CENTRE_X, 200, { button: 0 });
    mouse('mouseup', 500, 5, { button: 2 }, toolbar);
    expect(types()).toEqual([1]);
  });

  it('releases every held button at the last position when the window loses focus, once', () => {
    mouse('mousedown', CENTRE_X, 200, { button: 0 });
    mouse('mousedown', PICTURE_LEFT, 0, { button: 2 });
    sent = [];
    window.dispatchEvent(new FocusEvent('blur'));
    window.dispatchEvent(new FocusEvent('blur'));
    expect(sent).toEqual([
      [4, 0, 0, 0, 0, 0, 2, 0, 0],
      [4, 0, 0, 0, 0, 2, 2, 0, 0],
    ]);
  });

  it('releases held buttons and keys when detached', () => {
    mouse('mousedown', CENTRE_X, 200, { button: 0 });
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'ShiftLeft', key: 'Shift', cancelable: true }));
    sent = [];
    detach();
    expect(sent).toEqual([
      [5, 0x10, 0, 0, 0, 1],
      [4, 0x00, 0x80, 0x00, 0x80, 0, 2, 0, 0],
    ]);
    detach = () => {};
  });

  it('throttles moves to one per 8 ms and sends the last position once the interval is over', () => {
    mouse('mousemove', 500, 200); // 1000: sent
    clock = 1003;
    mouse('mousemove', 550, 200); // too soon: waits
    clock = 1005;
    mouse('mousemove', 600, 200); // too soon: replaces the waiting one
    expect(sent).toHaveLength(1);
    clock = 1008;
    vi.advanceTimersByTime(8);
    expect(sent).toHaveLength(2);
    expect(u16(sent[1], 1)).toBe(Math.floor(((600 - PICTURE_LEFT) / PICTURE_WIDTH) * 65535 + 0.5));
    vi.advanceTimersByTime(100);
    expect(sent).toHaveLength(2);
  });

  it('drops the waiting move when a newer one, a press or a wheel step carries the position', () => {
    mouse('mousemove', 500, 200);
    clock = 1004;
    mouse('mousemove', 550, 200);
    mouse('mousedown', 560, 200); // never throttled, and its position supersedes the waiting move
    vi.advanceTimersByTime(50);
    expect(types()).toEqual([0, 1]);
    clock = 1100;
    mouse('mousemove', 570, 200);
    clock = 1101;
    mouse('mousemove', 580, 200);
    clock = 1109;
    mouse('mousemove', 590, 200); // passes the throttle itself
    vi.advanceTimersByTime(50);
    expect(types()).toEqual([0, 1, 0, 0]);
  });

  it('steps the wheel once per 120 px, in pixels, lines or pages, and cancels scrolling', () => {
    const deltas = () => sent.map((m) => i16(m, 7));
    const fine = Array.from({ length: 30 }, () => wheel({ deltaY: 8 })); // 240 px down
    expect(fine.every((event) => event.defaultPrevented)).toBe(true);
    expect(deltas()).toEqual([-120, -120]);
    sent = [];
    wheel({ deltaY: -3, deltaMode: 1 }); // three lines up
    expect(deltas()).toEqual([120]);
    sent = [];
    wheel({ deltaY: 1, deltaMode: 2 }); // a page down: the view's height in pixels
    expect(deltas()).toEqual(Array(Math.round(window.innerHeight / 120)).fill(-120));
    expect(sent.every((m) => m[5] === 0 && m[6] === 3 && u16(m, 1) === 32768 && u16(m, 3) === 32768)).toBe(true);
  });

  it('sends nothing for horizontal scrolling', () => {
    const event = wheel({ deltaX: 400, deltaY: 0 });
    expect(event.defaultPrevented).toBe(true);
    expect(sent).toEqual([]);
  });

  it('suppresses the context menu and sends nothing for it', () => {
    const event = mouse('contextmenu', 500, 200, { button: 2 });
    expect(event.defaultPrevented).toBe(true);
    expect(sent).toEqual([]);
  });
});

it('removes every listener when detached', () => {
  detach();
  mouse('mousedown', 500, 200);
  mouse('mousemove', 500, 200);
  const scroll = wheel({ deltaY: 500 });
  const contextMenu = mouse('contextmenu', 1, 1);
  window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyA', key: 'a' }));
  vi.advanceTimersByTime(50);
  expect(sent).toEqual([]);
  expect(scroll.defaultPrevented || contextMenu.defaultPrevented).toBe(false);
  detach = () => {};
});
