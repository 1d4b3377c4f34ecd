import { afterEach, beforeEach, describe, expect, it } from 'vitest';

import { attachInputCapture } from './inputCapture';

// A 1280×720 picture shown in a 1000×400 canvas box at (0, 0): the fitted picture is
// 711.1 × 400 with bars of 144.4 px at the left and right.
const BOX = { left: 0, top: 0, width: 1000, height: 400 };
const PICTURE_LEFT = (1000 - 400 * (16 / 9)) / 2;
const PICTURE_WIDTH = 400 * (16 / 9);

let canvas: HTMLCanvasElement;
let sent: number[][];
let clock: number;
let detach: () => void;

beforeEach(() => {
  canvas = document.createElement('canvas');
  canvas.width = 1280;
  canvas.height = 720;
  canvas.getBoundingClientRect = () => ({ ...BOX, right: 1000, bottom: 400, x: 0, y: 0, toJSON: () => ({}) });
  document.body.appendChild(canvas);
  sent = [];
  clock = 1000;
  detach = attachInputCapture(canvas, (bytes) => sent.push(Array.from(bytes)), () => clock);
});

afterEach(() => {
  detach();
  canvas.remove();
});

const mouse = (type: string, x: number, y: number, init: MouseEventInit = {}) => {
  const event = new MouseEvent(type, { bubbles: true, cancelable: true, clientX: x, clientY: y, ...init });
  canvas.dispatchEvent(event);
  return event;
};
const key = (type: 'keydown' | 'keyup', code: string, keyValue = '') => {
  const event = new KeyboardEvent(type, { bubbles: true, cancelable: true, code, key: keyValue });
  window.dispatchEvent(event);
  return event;
};

describe('mouse over the video canvas', () => {
  it('maps over the fitted picture: the bars clamp to its edges', () => {
    mouse('mousedown', PICTURE_LEFT, 0, { button: 0 });
    mouse('mousedown', PICTURE_LEFT + PICTURE_WIDTH / 2, 200, { button: 1 });
    mouse('mousedown', 10, 399, { button: 2 });
    mouse('mousedown', 995, 400, { button: 4 });
    expect(sent).toEqual([
      [4, 0, 0, 0, 0, 0, 1, 0, 0],
      [4, 0x00, 0x80, 0x00, 0x80, 1, 1, 0, 0],
      [4, 0, 0, 0x5b, 0xff, 2, 1, 0, 0], // 399/400 → 65371 = 0xff5b
      [4, 0xff, 0xff, 0xff, 0xff, 4, 1, 0, 0],
    ]);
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

  it('throttles moves to one per 8 ms and never sends a dropped one later', () => {
    mouse('mousemove', 500, 200); // 1000: sent
    clock = 1005;
    mouse('mousemove', 600, 200); // dropped
    mouse('mousedown', 500, 200); // presses are never throttled
    clock = 1008;
    mouse('mousemove', 700, 200); // sent
    expect(sent.map((m) => m[6])).toEqual([0, 1, 0]);
    expect(sent[0].slice(5)).toEqual([0, 0, 0, 0]);
    expect(new DataView(Uint8Array.from(sent[2]).buffer).getUint16(1, true)).toBe(
      Math.floor(((700 - PICTURE_LEFT) / PICTURE_WIDTH) * 65535 + 0.5),
    );
  });

  it('sends one wheel message of ±120 per event and cancels scrolling', () => {
    const deltas = [-3, 250, 0].map((deltaY) => {
      const event = new WheelEvent('wheel', { bubbles: true, cancelable: true, clientX: 500, clientY: 200, deltaY, deltaX: 40 });
      canvas.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(true);
      return new DataView(Uint8Array.from(sent[sent.length - 1]).buffer).getInt16(7, true);
    });
    expect(deltas).toEqual([120, -120, 0]);
    expect(sent.every((m) => m[5] === 0 && m[6] === 3)).toBe(true);
  });

  it('suppresses the context menu and sends nothing for it', () => {
    const event = mouse('contextmenu', 500, 200, { button: 2 });
    expect(event.defaultPrevented).toBe(true);
    expect(sent).toEqual([]);
  });

  it('sends no release for a button let go outside the canvas', () => {
    mouse('mousedown', 500, 200);
    document.body.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, clientX: 5, clientY: 5 }));
    expect(sent.map((m) => m[6])).toEqual([1]);
  });
});

describe('keys from the whole window', () => {
  it.each([
    ['a letter press', 'keydown', 'KeyA', 'a', [5, 0x41, 0, 0, 0, 0]],
    ['a letter release', 'keyup', 'KeyA', 'a', [5, 0x41, 0, 0, 0, 1]],
    ['an extended press', 'keydown', 'ArrowLeft', 'ArrowLeft', [5, 0x25, 0, 0, 0, 2]],
    ['an extended release', 'keyup', 'Delete', 'Delete', [5, 0x2e, 0, 0, 0, 3]],
    ['right Control, not extended', 'keydown', 'ControlRight', 'Control', [5, 0x11, 0, 0, 0, 0]],
    ['keypad 5 with Num Lock on', 'keydown', 'Numpad5', '5', [5, 0x35, 0, 0, 0, 0]],
    ['an unknown key without a key value', 'keydown', 'Lang2', '', [5, 0, 0, 0, 0, 0]],
  ] as const)('%s', (_name, type, code, keyValue, expected) => {
    const event = key(type, code, keyValue);
    expect(event.defaultPrevented).toBe(true);
    expect(sent).toEqual([expected]);
  });

  it('sends auto-repeated presses like any other', () => {
    key('keydown', 'KeyB', 'b');
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyB', key: 'b', repeat: true, cancelable: true }));
    expect(sent).toHaveLength(2);
  });

  it('releases the keys still held when the window loses focus, once', () => {
    key('keydown', 'AltLeft', 'Alt');
    key('keydown', 'Tab', 'Tab');
    key('keyup', 'Tab', 'Tab');
    sent = [];
    window.dispatchEvent(new FocusEvent('blur'));
    window.dispatchEvent(new FocusEvent('blur'));
    expect(sent).toEqual([[5, 0x12, 0, 0, 0, 1]]);
  });
});

it('removes every listener when detached', () => {
  detach();
  mouse('mousedown', 500, 200);
  mouse('mousemove', 500, 200);
  const wheel = new WheelEvent('wheel', { cancelable: true, deltaY: 1 });
  canvas.dispatchEvent(wheel);
  const contextMenu = mouse('contextmenu', 1, 1);
  key('keydown', 'KeyA', 'a');
  expect(sent).toEqual([]);
  expect(wheel.defaultPrevented || contextMenu.defaultPrevented).toBe(false);
  detach = () => {};
});
