import { describe, expect, it } from 'vitest';

import { fittedRect, normalizeCoords, roundHalfUp } from './coords';

describe('fittedRect', () => {
  it.each([
    ['same shape fills the box', { left: 10, top: 20, width: 1280, height: 720 }, [1920, 1080], { left: 10, top: 20, width: 1280, height: 720 }],
    ['wider box: bars left and right', { left: 0, top: 0, width: 1000, height: 400 }, [1280, 720], { left: (1000 - 400 * (16 / 9)) / 2, top: 0, width: 400 * (16 / 9), height: 400 }],
    ['taller box: bars above and below', { left: 0, top: 0, width: 800, height: 800 }, [1600, 900], { left: 0, top: 175, width: 800, height: 450 }],
    ['a bitmap smaller than the box is scaled up', { left: 5, top: 5, width: 600, height: 300 }, [300, 150], { left: 5, top: 5, width: 600, height: 300 }],
  ] as const)('%s', (_name, box, [w, h], expected) => {
    const rect = fittedRect(box, w, h);
    expect(rect.left).toBeCloseTo(expected.left, 9);
    expect(rect.top).toBeCloseTo(expected.top, 9);
    expect(rect.width).toBeCloseTo(expected.width, 9);
    expect(rect.height).toBeCloseTo(expected.height, 9);
  });

  it('falls back to the box when either size is empty', () => {
    const box = { left: 1, top: 2, width: 3, height: 4 };
    expect(fittedRect(box, 0, 100)).toEqual(box);
    expect(fittedRect({ ...box, width: 0 }, 100, 100)).toEqual({ ...box, width: 0 });
  });
});

describe('normalizeCoords', () => {
  const rect = { left: 100, top: 50, width: 800, height: 450 };

  it.each([
    ['left/top edges', 100, 50, 0, 0],
    ['right/bottom edges', 900, 500, 65535, 65535],
    ['centre rounds its half up', 500, 275, 32768, 32768],
    ['a quarter in', 300, 162.5, 16384, 16384],
    ['left of the picture (in the bar) clamps to 0', 20, 275, 0, 32768],
    ['below the picture clamps to 65535', 500, 700, 32768, 65535],
  ])('%s', (_name, px, py, x, y) => {
    expect(normalizeCoords(px, py, rect)).toEqual({ x, y });
  });

  it('maps a point of a letterboxed picture to the same remote point whatever the window shape', () => {
    // The same picture point (three quarters across, one third down) in two window shapes.
    const picture = [1280, 720] as const;
    for (const box of [
      { left: 0, top: 0, width: 1600, height: 600 },
      { left: 0, top: 0, width: 500, height: 900 },
    ]) {
      const r = fittedRect(box, ...picture);
      expect(normalizeCoords(r.left + r.width * 0.75, r.top + r.height / 3, r)).toEqual({ x: 49151, y: 21845 });
    }
  });

  it('gives 0 for an empty rectangle instead of dividing by zero', () => {
    expect(normalizeCoords(5, 5, { left: 0, top: 0, width: 0, height: 0 })).toEqual({ x: 0, y: 0 });
  });
});

describe('roundHalfUp', () => {
  it.each([
    [0.5, 1],
    [1.5, 2],
    [2.5, 3],
    [2.4999, 2],
    [32767.5, 32768],
  ])('%f → %i', (value, expected) => expect(roundHalfUp(value)).toBe(expected));
});
