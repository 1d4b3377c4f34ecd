// Keeps a live picture live. A VideoDecoder that cannot keep up queues chunks without
// limit, so the picture drifts ever further behind the remote screen. When the decoder's
// queue grows past FAR_BEHIND_QUEUE_SIZE the gate drops delta chunks (which need their
// predecessors, so once one is dropped all are dropped) until the next key chunk, which
// is decoded again; if the backlog is still there at that key chunk, the caller flushes
// the decoder (reset and configure) so the key chunk is shown at once. Deltas whose reference
// chain is broken (a picture lost on the way, a new decoder or connection) are dropped the same
// way until the next key chunk: a decoder fed them shows garbage or fails.

/** About 200 ms of video at 30 frames per second; normal live decoding keeps 0..2 queued. */
export const FAR_BEHIND_QUEUE_SIZE = 6;

export type GateDecision = 'decode' | 'skip' | 'flush-then-decode';

export class DecodeGate {
  private skipping = false;
  skippedChunks = 0;
  flushes = 0;
  /** Delta chunks dropped because a reference before them was missing. */
  brokenChainChunks = 0;

  constructor(private readonly farBehind = FAR_BEHIND_QUEUE_SIZE) {}

  /** Drops deltas until the next key chunk (a fresh decoder or connection has no references). */
  awaitKey(): void {
    this.skipping = true;
  }

  decide(key: boolean, decodeQueueSize: number, referencesIntact = true): GateDecision {
    if (!key && !referencesIntact) {
      this.skipping = true;
      this.brokenChainChunks += 1;
    }
    const behind = decodeQueueSize >= this.farBehind;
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

  /** True while delta chunks are being dropped until the next key chunk. */
  get isSkipping(): boolean {
    return this.skipping;
  }
}
