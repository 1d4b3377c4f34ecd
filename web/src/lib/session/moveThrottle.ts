/** Milliseconds that must pass between two sent pointer moves. */
export const MIN_INTERVAL = 8;

/**
 * Decides for each pointer move whether it is sent. A dropped move is never sent
 * later; presses, releases and wheel events do not go through this.
 */
export function createMoveThrottle(minInterval = MIN_INTERVAL): (now: number) => boolean {
  let lastSent = 0;
  return (now: number) => {
    if (now - lastSent < minInterval) return false;
    lastSent = now;
    return true;
  };
}
