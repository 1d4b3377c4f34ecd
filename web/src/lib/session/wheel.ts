// Wheel events of any size and unit to whole wheel steps of 120, the remote's notch.

/** The delta of one wheel notch on the remote side, and the pixels scrolled per notch here. */
export const WHEEL_STEP = 120;
/** Pixels per line for events measured in lines (three lines, one notch, as browsers scroll). */
export const LINE_PIXELS = 40;

const DOM_DELTA_LINE = 1;
const DOM_DELTA_PAGE = 2;

/** An event's vertical delta in pixels; a page is the height of the page's view. */
export function wheelPixels(deltaY: number, deltaMode: number, pageHeight: number): number {
  if (deltaMode === DOM_DELTA_LINE) return deltaY * LINE_PIXELS;
  if (deltaMode === DOM_DELTA_PAGE) return deltaY * pageHeight;
  return deltaY;
}

/**
 * Adds up vertical pixels and hands out whole steps, rounded to the nearest step: a mouse whose
 * notch scrolls 100 px still turns the remote wheel at its first notch, and a trackpad's stream
 * of small deltas turns it once per 120 px. A change of direction starts afresh, so a remainder
 * left by the last gesture never makes the first small movement back jump a whole step.
 */
export class WheelAccumulator {
  private pixels = 0;
  private direction = 0;

  /** Steps to send for these pixels: positive for scrolling down (towards the user). */
  add(pixels: number): number {
    if (pixels === 0 || !Number.isFinite(pixels)) return 0;
    const direction = Math.sign(pixels);
    if (direction !== this.direction) this.pixels = 0;
    this.direction = direction;
    this.pixels += pixels;
    let steps = 0;
    // Steps go only the way the wheel moves: the remainder may be up to half a step beyond.
    while (this.pixels * direction >= WHEEL_STEP / 2) {
      steps += direction;
      this.pixels -= direction * WHEEL_STEP;
    }
    return steps;
  }
}
