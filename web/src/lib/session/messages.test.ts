import { describe, expect, it } from 'vitest';

import { MOUSE_DOWN, MOUSE_MOVE, MOUSE_UP, MOUSE_WHEEL, buildKeyEvent, buildMouseEvent, buildStreamMode } from './messages';

const hex = (bytes: Uint8Array) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join(' ');

describe('buildMouseEvent', () => {
  it.each([
    ['move at the origin', [0, 0, 0, MOUSE_MOVE, 0], '04 00 00 00 00 00 00 00 00'],
    ['press of the secondary button at the centre', [32768, 32768, 2, MOUSE_DOWN, 0], '04 00 80 00 80 02 01 00 00'],
    ['release of forward at the far corner', [65535, 65535, 4, MOUSE_UP, 0], '04 ff ff ff ff 04 02 00 00'],
    ['wheel away from the user', [0x1234, 0xabcd, 0, MOUSE_WHEEL, 120], '04 34 12 cd ab 00 03 78 00'],
    ['wheel towards the user (two’s complement)', [1, 2, 0, MOUSE_WHEEL, -120], '04 01 00 02 00 00 03 88 ff'],
  ] as const)('%s', (_name, [x, y, button, type, delta], expected) => {
    const bytes = buildMouseEvent(x, y, button, type, delta);
    expect(bytes).toHaveLength(9);
    expect(hex(bytes)).toBe(expected);
  });
});

describe('buildKeyEvent', () => {
  it.each([
    ['press', 0x41, false, false, '05 41 00 00 00 00'],
    ['release', 0x41, true, false, '05 41 00 00 00 01'],
    ['extended press', 0x25, false, true, '05 25 00 00 00 02'],
    ['extended release', 0x25, true, true, '05 25 00 00 00 03'],
    ['code above one byte, little-endian', 0x1234, false, false, '05 34 12 00 00 00'],
  ] as const)('%s', (_name, vk, release, extended, expected) => {
    expect(hex(buildKeyEvent(vk, release, extended))).toBe(expected);
  });
});

describe('buildStreamMode', () => {
  it('sends 0x10 then 1 for quality video and 0 for low-latency control', () => {
    expect(Array.from(buildStreamMode(true))).toEqual([0x10, 1]);
    expect(Array.from(buildStreamMode(false))).toEqual([0x10, 0]);
  });
});
