import { describe, expect, it } from 'vitest';

import { parseCursorMessage } from './cursor';

function cursorMessage(opts: {
  visible?: number;
  changed?: number;
  x?: number;
  y?: number;
  shape?: { width: number; height: number; hotX: number; hotY: number; rgbaLength?: number; pixels?: number };
}): Uint8Array {
  const shape = opts.shape;
  const pixelBytes = shape ? (shape.pixels ?? shape.width * shape.height * 4) : 0;
  const bytes = new Uint8Array((shape ? 31 : 11) + pixelBytes);
  const view = new DataView(bytes.buffer);
  bytes[0] = 0x03;
  bytes[1] = opts.visible ?? 1;
  bytes[2] = opts.changed ?? (shape ? 1 : 0);
  view.setInt32(3, opts.x ?? 0, true);
  view.setInt32(7, opts.y ?? 0, true);
  if (shape) {
    view.setUint32(11, shape.width, true);
    view.setUint32(15, shape.height, true);
    view.setInt32(19, shape.hotX, true);
    view.setInt32(23, shape.hotY, true);
    view.setUint32(27, shape.rgbaLength ?? shape.width * shape.height * 4, true);
    for (let i = 0; i < pixelBytes; i++) bytes[31 + i] = i & 0xff;
  }
  return bytes;
}

describe('parseCursorMessage', () => {
  it('ignores a message shorter than 11 bytes', () => {
    expect(parseCursorMessage(cursorMessage({}).subarray(0, 10))).toBeNull();
  });

  it('reads visibility and signed positions without a shape', () => {
    expect(parseCursorMessage(cursorMessage({ visible: 0, x: -5, y: 70000 }))).toEqual({
      visible: false,
      x: -5,
      y: 70000,
      shape: null,
    });
    expect(parseCursorMessage(cursorMessage({ visible: 7 }))?.visible).toBe(true);
  });

  it('reads a shape with its hotspot and copies its pixels', () => {
    const bytes = cursorMessage({ x: 10, y: 20, shape: { width: 2, height: 3, hotX: 1, hotY: -2 } });
    const message = parseCursorMessage(bytes)!;
    expect(message.shape).toMatchObject({ width: 2, height: 3, hotspotX: 1, hotspotY: -2 });
    expect(Array.from(message.shape!.rgba)).toEqual(Array.from({ length: 24 }, (_, i) => i));
    bytes[31] = 99;
    expect(message.shape!.rgba[0]).toBe(0);
  });

  it.each([
    ['shape changed set but fewer than 31 bytes', cursorMessage({ changed: 1, x: 3 }), 3],
    ['shape changed clear although a shape follows', cursorMessage({ changed: 0, x: 4, shape: { width: 1, height: 1, hotX: 0, hotY: 0 } }), 4],
    ['pixels announced but missing', cursorMessage({ x: 5, shape: { width: 2, height: 2, hotX: 0, hotY: 0, pixels: 15 } }), 5],
    ['zero width', cursorMessage({ x: 6, shape: { width: 0, height: 2, hotX: 0, hotY: 0, rgbaLength: 0, pixels: 0 } }), 6],
  ])('keeps the old shape (position still moves) when %s', (_name, bytes, x) => {
    const message = parseCursorMessage(bytes)!;
    expect(message.x).toBe(x);
    expect(message.shape).toBeNull();
  });

  it('hands on an RGBA length that disagrees with the size, for the image to refuse', () => {
    const message = parseCursorMessage(cursorMessage({ shape: { width: 2, height: 2, hotX: 0, hotY: 0, rgbaLength: 12, pixels: 12 } }));
    expect(message?.shape?.rgba).toHaveLength(12);
  });

  it('reads a message that sits inside a larger buffer', () => {
    const inner = cursorMessage({ x: 42, y: 43 });
    const outer = new Uint8Array(inner.length + 5);
    outer.set(inner, 5);
    expect(parseCursorMessage(outer.subarray(5))).toMatchObject({ x: 42, y: 43 });
  });
});
