// Frame-rate and bit-rate figures over windows of at least 1000 ms, counting every
// fetched message of any type and every fetched byte.
import { roundHalfUp } from './coords';

export interface StreamFigures {
  fps: number;
  /** kbit/s */
  bitrate: number;
}

export class StatsWindow {
  private framesInWindow = 0;
  private bytesInWindow = 0;

  constructor(private windowStart: number) {}

  /** Counts one message; returns new figures when the window closed, else null. */
  count(byteLength: number, now: number): StreamFigures | null {
    this.framesInWindow += 1;
    this.bytesInWindow += byteLength;
    const elapsed = now - this.windowStart;
    if (elapsed < 1000) return null;
    const figures = {
      fps: roundHalfUp((this.framesInWindow * 1000) / elapsed),
      bitrate: roundHalfUp((this.bytesInWindow * 8) / elapsed),
    };
    this.framesInWindow = 0;
    this.bytesInWindow = 0;
    this.windowStart = now;
    return figures;
  }

  /**
   * Closes a window in which messages stopped arriving, so the figures fall towards 0 instead of
   * keeping their last values. A window is only closed here once `quietMs` have passed since it
   * began: messages still arriving close it themselves at 1000 ms.
   */
  idle(now: number, quietMs = 2000): StreamFigures | null {
    if (now - this.windowStart < quietMs) return null;
    const elapsed = now - this.windowStart;
    const figures = {
      fps: roundHalfUp((this.framesInWindow * 1000) / elapsed),
      bitrate: roundHalfUp((this.bytesInWindow * 8) / elapsed),
    };
    this.framesInWindow = 0;
    this.bytesInWindow = 0;
    this.windowStart = now;
    return figures;
  }
}
