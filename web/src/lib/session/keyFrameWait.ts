// The picture's waits for a key frame. Once a picture is lost (a gap, a full queue, a failed
// decoder, a new connection that began with a delta) every later delta is dropped until the next
// key frame, and the remote screen stands still meanwhile. A wait asks the agent for a key frame
// when it begins and again while it lasts; agents that take no requests (protocol version 1)
// answer nothing and the wait lasts until their next periodic key frame. Pure: every call carries
// its own time.

import type { KeyFrameReason } from '../api';

/** While a wait lasts, the request is repeated this often (its answer may have been lost too). */
export const ASK_AGAIN_AFTER_MS = 1000;
/** A wait this long is shown to the user; shorter ones pass unnoticed. */
export const WAIT_SHOWN_AFTER_MS = 500;

export class KeyFrameWait {
  private since: number | null = null;
  private askedAt = -Infinity;
  // The picture from this chunk on ends the wait: the key chunk handed to the decoder.
  private endingTimestamp: number | null = null;
  /** Waits begun in this showing of the screen. */
  count = 0;
  /** How long each ended wait lasted, ms, oldest first (for measurements). */
  readonly durations: number[] = [];

  constructor(private readonly ask: (reason: KeyFrameReason) => void) {}

  /** A chunk was dropped, or the decoder failed: the picture needs a key frame. */
  needKey(reason: KeyFrameReason, now: number): void {
    this.endingTimestamp = null;
    if (this.since === null) {
      this.since = now;
      this.count += 1;
    } else if (now - this.askedAt < ASK_AGAIN_AFTER_MS) {
      return;
    }
    this.askedAt = now;
    this.ask(reason);
  }

  /** A key chunk went to the decoder; its picture will end the wait. */
  keyAccepted(timestamp: number): void {
    if (this.since !== null) this.endingTimestamp = timestamp;
  }

  /** A picture was decoded; true when it ended a wait. */
  pictureDecoded(timestamp: number, now: number): boolean {
    if (this.since === null || this.endingTimestamp === null || timestamp < this.endingTimestamp) return false;
    this.durations.push(now - this.since);
    if (this.durations.length > 1000) this.durations.shift();
    this.since = null;
    this.endingTimestamp = null;
    return true;
  }

  /** A new connection: what the old one waited for will never come. */
  reset(): void {
    this.since = null;
    this.endingTimestamp = null;
    this.askedAt = -Infinity;
  }

  /** Ms the picture has waited so far; null while it moves. */
  waitedFor(now: number): number | null {
    return this.since === null ? null : now - this.since;
  }
}
