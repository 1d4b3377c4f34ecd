// Keeps a live picture live. A VideoDecoder that cannot keep up queues chunks without
// limit, so the picture drifts ever further behind the remote screen. When the decoder's
// queue holds FAR_BEHIND_QUEUE_SIZE chunks or more and the oldest of them has waited too long
// (FAR_BEHIND_MS, or longer when the agent sends no key frame on request), the gate drops delta chunks (which need their predecessors, so once one is
// dropped all are dropped) until the next key chunk, which is decoded again; if the backlog is
// still there at that key chunk, the caller flushes the decoder (reset and configure) so the key
// chunk is shown at once. A long queue alone is no reason: after the page was busy for a moment
// it hands the decoder everything that arrived meanwhile at once, and a decoder that works
// through that burst in a few hundred milliseconds has not fallen behind — dropping it would
// freeze the picture until the agent's next key frame. Deltas whose reference
// chain is broken (a picture lost on the way, a new decoder or connection) are dropped the same
// way until the next key chunk: a decoder fed them shows garbage or fails.

/** About 200 ms of video at 30 frames per second; normal live decoding keeps 0..2 queued. */
export const FAR_BEHIND_QUEUE_SIZE = 6;
/**
 * How long the oldest chunk in the decoder's queue may wait before the decoder counts as behind,
 * when the agent sends a key frame on request: the skip then costs about a round trip. The burst
 * after 1.5 s of a busy page (45 pictures at 30 fps) decodes in 0.2-0.4 s here.
 */
export const FAR_BEHIND_MS = 500;
/**
 * The same when nothing is known of key frames on request (an agent on protocol version 1, or
 * before the version is known): a skip then lasts until the agent's next key frame, which may be
 * many seconds away, so a picture late by up to 2 s is the smaller harm. A decoder that is just
 * starting (its first second is slow, more so on a busy machine) stays within it.
 */
export const FAR_BEHIND_WITHOUT_REQUESTS_MS = 2000;

export type GateDecision = 'decode' | 'skip' | 'flush-then-decode';

export class DecodeGate {
  private skipping = false;
  skippedChunks = 0;
  flushes = 0;
  /** Delta chunks dropped because a reference before them was missing. */
  brokenChainChunks = 0;

  constructor(
    private readonly farBehind = FAR_BEHIND_QUEUE_SIZE,
    private farBehindMs = FAR_BEHIND_WITHOUT_REQUESTS_MS,
  ) {}

  /** Whether the agent answers key-frame requests: a skip then costs only a round trip. */
  set keyFramesOnRequest(on: boolean) {
    this.farBehindMs = on ? FAR_BEHIND_MS : FAR_BEHIND_WITHOUT_REQUESTS_MS;
  }

  /** Drops deltas until the next key chunk (a fresh decoder or connection has no references). */
  awaitKey(): void {
    this.skipping = true;
  }

  /**
   * `oldestWaitMs`: how long the oldest chunk in the decoder's queue has waited for its picture
   * (0 when the queue is empty).
   */
  decide(key: boolean, decodeQueueSize: number, referencesIntact = true, oldestWaitMs = Infinity): GateDecision {
    if (!key && !referencesIntact) {
      this.skipping = true;
      this.brokenChainChunks += 1;
    }
    const behind = this.isBehind(decodeQueueSize, oldestWaitMs);
    if (key) {
      this.skipping = false;
      if (behind) {
        this.flushes += 1;
        return 'flush-then-decode';
      }
      return 'decode';
    }
    if (behind) this.skipping = true;
    if (this.skipping) {
      this.skippedChunks += 1;
      return 'skip';
    }
    return 'decode';
  }

  isBehind(decodeQueueSize: number, oldestWaitMs: number): boolean {
    return decodeQueueSize >= this.farBehind && oldestWaitMs >= this.farBehindMs;
  }

  /** True while delta chunks are being dropped until the next key chunk. */
  get isSkipping(): boolean {
    return this.skipping;
  }
}
