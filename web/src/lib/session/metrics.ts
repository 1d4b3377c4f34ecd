// Measurements of the live video path, kept for benchmarks and end-to-end runs. They change
// nothing the user sees. The latency is meaningful only with an agent that stamps its send
// time (CLOCK_REALTIME microseconds) into header bytes 1..8 of each video message, as the
// demo agent does; the page otherwise skips those bytes.

export interface SessionMetrics {
  /** Agent send time to decoder output, microseconds, most recent last. */
  latencyUs: number[];
  /** decode() call to decoder output, microseconds, most recent last (what the decoder adds). */
  decodeUs: number[];
  /** Video messages that arrived, before any was skipped. */
  receivedFrames: number;
  /** Frames missing between the frame numbers that arrived (dropped on the way). */
  missingFrames: number;
  /** The agent's number of the first video message that arrived (the demo agent counts from 0). */
  firstFrameNumber: number | null;
  /** Largest decodeQueueSize seen when a chunk was handed to the decoder. */
  decodeQueueMax: number;
  // The next counts and the waits are the backend's (get_picture_state), since the screen was shown.
  /** Video messages the backend did not hand on while the picture waited for a key frame. */
  skippedChunks: number;
  /** Times the decoder had fallen behind and was emptied. */
  flushes: number;
  /** Delta messages whose reference picture never arrived. */
  brokenChainChunks: number;
  /** Times the page's decoder failed (the picture then starts again at a key frame). */
  decoderRestarts: number;
  decodedFrames: number;
  /** Agent send time to the picture drawn on the canvas, microseconds, most recent last. */
  shownLatencyUs: number[];
  /** Pictures drawn on the canvas. */
  shownFrames: number;
  /** Decoded pictures closed undrawn because a newer one came before the next paint. */
  supersededFrames: number;
  /** Video messages the backend's queue had no room for, as get_connection_stats last said. */
  queueDroppedFrames: number;
  /** get_connection_stats answers taken in so far (a test waits for one newer than a moment). */
  connectionSamples: number;
  /** Times the picture stopped to wait for a key frame. */
  keyFrameWaits: number;
  /** How long each of those waits lasted, ms, oldest first. */
  keyFrameWaitMs: number[];
  /** performance.now() of each picture drawn, most recent last. */
  shownAtMs: number[];
  /** performance.now() of each new connection's start (the first and every reconnect). */
  streamStartsAtMs: number[];
}

const KEPT_LATENCIES = 5000;

export class MetricsRecorder {
  readonly metrics: SessionMetrics = {
    latencyUs: [],
    decodeUs: [],
    receivedFrames: 0,
    missingFrames: 0,
    firstFrameNumber: null,
    decodeQueueMax: 0,
    skippedChunks: 0,
    flushes: 0,
    brokenChainChunks: 0,
    decoderRestarts: 0,
    decodedFrames: 0,
    shownLatencyUs: [],
    shownFrames: 0,
    supersededFrames: 0,
    queueDroppedFrames: 0,
    connectionSamples: 0,
    keyFrameWaits: 0,
    keyFrameWaitMs: [],
    shownAtMs: [],
    streamStartsAtMs: [],
  };
  private readonly chunksByTimestamp = new Map<number, { agentStampUs: bigint; queuedUs: number }>();
  private lastFrameNumber: number | null = null;

  /** Each video message as it arrives; a frame number lower than the last starts a new count. */
  videoReceived(frameNumber: number): void {
    this.metrics.receivedFrames += 1;
    this.metrics.firstFrameNumber ??= frameNumber;
    const last = this.lastFrameNumber;
    if (last !== null && frameNumber > last + 1) this.metrics.missingFrames += frameNumber - last - 1;
    this.lastFrameNumber = frameNumber;
  }

  chunkQueued(chunkTimestamp: number, agentStampUs: bigint, decodeQueueSize: number, nowUs = wallClockMicros()): void {
    this.chunksByTimestamp.set(chunkTimestamp, { agentStampUs, queuedUs: nowUs });
    if (decodeQueueSize > this.metrics.decodeQueueMax) this.metrics.decodeQueueMax = decodeQueueSize;
  }

  /** Returns the chunk's agent stamp, or null when the agent sent none or the chunk is unknown. */
  frameDecoded(chunkTimestamp: number, nowUs: number): bigint | null {
    this.metrics.decodedFrames += 1;
    const chunk = this.chunksByTimestamp.get(chunkTimestamp);
    // Chunks the decoder never delivered (skipped, flushed, failed) are forgotten here too.
    for (const key of this.chunksByTimestamp.keys()) {
      if (key > chunkTimestamp) break;
      this.chunksByTimestamp.delete(key);
    }
    if (chunk === undefined) return null;
    keep(this.metrics.decodeUs, nowUs - chunk.queuedUs);
    if (chunk.agentStampUs === 0n) return null;
    keep(this.metrics.latencyUs, nowUs - Number(chunk.agentStampUs));
    return chunk.agentStampUs;
  }

  /** A decoded picture drawn on the canvas, with what frameDecoded returned for it. */
  frameShown(agentStampUs: bigint | null, nowUs: number): void {
    this.metrics.shownFrames += 1;
    keep(this.metrics.shownAtMs, performance.now());
    if (agentStampUs !== null) keep(this.metrics.shownLatencyUs, nowUs - Number(agentStampUs));
  }
}

function keep(list: number[], value: number): void {
  list.push(value);
  if (list.length > KEPT_LATENCIES) list.splice(0, list.length - KEPT_LATENCIES);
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
