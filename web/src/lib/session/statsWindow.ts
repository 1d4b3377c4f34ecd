// Frame-rate and bit-rate figures over windows of at least 1000 ms. The frame rate counts decoded
// video frames only (audio, cursor and statistics messages are no frames of the picture); the bit
// rate counts every fetched byte of every message type.
import { roundHalfUp } from './coords';

export interface StreamFigures {
  /** Decoded video frames per second. */
  fps: number;
  /** kbit/s, every received byte. */
  bitrate: number;
}

export class StatsWindow {
  private framesInWindow = 0;
  private bytesInWindow = 0;

  constructor(private windowStart: number) {}

  /** Counts one fetched message's bytes; returns new figures when the window closed, else null. */
  count(byteLength: number, now: number): StreamFigures | null {
    this.bytesInWindow += byteLength;
    return this.closeIfDue(now);
  }

  /** Counts one frame the decoder delivered; returns new figures when the window closed. */
  countDecodedFrame(now: number): StreamFigures | null {
    return this.countDecodedFrames(1, now);
  }

  /** Counts frames a decoder reported together (the window's decoder, through its figures). */
  countDecodedFrames(frames: number, now: number): StreamFigures | null {
    this.framesInWindow += frames;
    return this.closeIfDue(now);
  }

  private closeIfDue(now: number): StreamFigures | null {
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
