/** Milliseconds that must pass between two sent pointer moves. */
export const MIN_INTERVAL = 8;

/**
 * Decides for each pointer move whether it is sent now; presses, releases and wheel events do
 * not go through this. `wait` tells a dropped move how long until the next one may go.
 */
export class MoveThrottle {
  private lastSent = 0;

  constructor(private readonly minInterval = MIN_INTERVAL) {}

  /** Whether a move may be sent at `now`; if so, it counts as sent. */
  allow(now: number): boolean {
    if (now - this.lastSent < this.minInterval) return false;
    this.lastSent = now;
    return true;
  }

  /** Milliseconds from `now` until a move may be sent again (0 when it may now). */
  wait(now: number): number {
    return Math.max(0, this.lastSent + this.minInterval - now);
  }

  /** Records a move sent at `now` whatever the interval (the trailing move of a movement). */
  sent(now: number): void {
    this.lastSent = now;
  }
}

/** The throttle as one function: true when the move at `now` is sent. */
export function createMoveThrottle(minInterval = MIN_INTERVAL): (now: number) => boolean {
  const throttle = new MoveThrottle(minInterval);
  return (now: number) => throttle.allow(now);
}
