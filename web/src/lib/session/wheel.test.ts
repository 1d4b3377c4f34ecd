import { describe, expect, it } from 'vitest';

import { LINE_PIXELS, WheelAccumulator, wheelPixels } from './wheel';

describe('wheelPixels', () => {
  it.each([
    ['pixels as they are', 37.5, 0, 37.5],
    ['three lines are one notch', 3, 1, 3 * LINE_PIXELS],
    ['a page is the view’s height', -1, 2, -800],
  ])('%s', (_what, delta, mode, pixels) => {
    expect(wheelPixels(delta, mode, 800)).toBe(pixels);
  });
});

describe('WheelAccumulator', () => {
  const steps = (deltas: number[]) => {
    const wheel = new WheelAccumulator();
    return deltas.map((d) => wheel.add(d));
  };
  const total = (deltas: number[]) => steps(deltas).reduce((a, b) => a + b, 0);

  it.each([
    ['a trackpad’s 24 small moves of 10 px: two steps', Array(24).fill(10), 2],
    ['upwards the same', Array(24).fill(-10), -2],
    ['one classic notch of 120 px', [120], 1],
    ['five 100 px notches: the nearest whole, 4 of 4.17', Array(5).fill(100), 4],
    ['a jitter below half a step: nothing', [20, 20, 19], 0],
    ['one big event of a page', [800], 7],
  ])('%s', (_what, deltas, expected) => {
    expect(total(deltas)).toBe(expected);
  });

  it('turns the wheel at the first notch of a mouse that scrolls 100 px per notch', () => {
    expect(steps([100, 100])).toEqual([1, 1]);
  });

  it('starts afresh when the direction changes', () => {
    // After a step at 60 px the remainder is -60; a tiny movement back must not step back.
    expect(steps([60, -1, -58, 70])).toEqual([1, 0, 0, 1]);
  });

  it('ignores zero and non-finite deltas', () => {
    expect(steps([0, Number.NaN, Number.POSITIVE_INFINITY])).toEqual([0, 0, 0]);
  });
});
