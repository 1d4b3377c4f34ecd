// Measurements of the live video path, kept for benchmarks and end-to-end runs. They change
// nothing the user sees. The latency is meaningful only with an agent that stamps its send
// time (CLOCK_REALTIME microseconds) into header bytes 1..8 of each video message, as the
// demo agent does; the page otherwise skips those bytes.

export interface SessionMetrics {
  /** Agent send time to decoder output, microseconds, most recent last. */
  latencyUs: number[];
  /** Largest decodeQueueSize seen when a chunk was handed to the decoder. */
  decodeQueueMax: number;
  /** Delta chunks dropped because the decoder had fallen far behind. */
  skippedChunks: number;
  /** Times the decoder was flushed to show a key chunk at once. */
  flushes: number;
  decodedFrames: number;
}

const KEPT_LATENCIES = 5000;

export class MetricsRecorder {
  readonly metrics: SessionMetrics = {
    latencyUs: [],
    decodeQueueMax: 0,
    skippedChunks: 0,
    flushes: 0,
    decodedFrames: 0,
  };
  private readonly stampsByChunkTimestamp = new Map<number, bigint>();

  chunkQueued(chunkTimestamp: number, agentStampUs: bigint, decodeQueueSize: number): void {
    this.stampsByChunkTimestamp.set(chunkTimestamp, agentStampUs);
    if (decodeQueueSize > this.metrics.decodeQueueMax) this.metrics.decodeQueueMax = decodeQueueSize;
  }

  frameDecoded(chunkTimestamp: number, nowUs: number): void {
    this.metrics.decodedFrames += 1;
    const stamp = this.stampsByChunkTimestamp.get(chunkTimestamp);
    // Chunks the decoder never delivered (skipped, flushed, failed) are forgotten here too.
    for (const key of this.stampsByChunkTimestamp.keys()) {
      if (key > chunkTimestamp) break;
      this.stampsByChunkTimestamp.delete(key);
    }
    if (stamp === undefined || stamp === 0n) return;
    const latency = nowUs - Number(stamp);
    const list = this.metrics.latencyUs;
    list.push(latency);
    if (list.length > KEPT_LATENCIES) list.splice(0, list.length - KEPT_LATENCIES);
  }
}

/** Wall-clock microseconds with the monotonic clock's resolution. */
export function wallClockMicros(): number {
  return (performance.timeOrigin + performance.now()) * 1000;
}

declare global {
  interface Window {
    /** The session screen's measurements while it is shown (see MetricsRecorder). */
    __kelvaneSessionMetrics?: SessionMetrics;
  }
}
