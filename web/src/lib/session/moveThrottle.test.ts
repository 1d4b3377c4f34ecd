import { describe, expect, it } from 'vitest';

import { MIN_INTERVAL, createMoveThrottle } from './moveThrottle';

describe('createMoveThrottle', () => {
  it('sends at most one move per 8 ms and never sends a dropped one later', () => {
    const allowed = createMoveThrottle();
    expect(MIN_INTERVAL).toBe(8);
    const sent = [100, 105, 107.9, 108, 110, 116, 124, 200].filter((t) => allowed(t));
    expect(sent).toEqual([100, 108, 116, 124, 200]);
  });

  it('counts from 0 at attachment, like the monotonic clock', () => {
    const allowed = createMoveThrottle();
    expect(allowed(7)).toBe(false);
    expect(allowed(8)).toBe(true);
  });

  it('keeps its own last-move time per attachment', () => {
    const first = createMoveThrottle();
    const second = createMoveThrottle();
    expect(first(50)).toBe(true);
    expect(second(52)).toBe(true);
  });
});
