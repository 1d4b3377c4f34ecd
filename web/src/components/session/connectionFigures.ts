import type { ConnectionStats } from '../../lib/api';
import { connectionQuality, recentMedian, type Quality } from '../../lib/session/connectionQuality';
import type { SessionMetrics } from '../../lib/session/metrics';

/** What the figures panel shows of the connection. */
export interface ConnectionFigures {
  rttMs: number | null;
  /** Video frames dropped in this stream: by the backend's full queue and by the page's decoder gate. */
  dropped: number;
  /** Decode time of the recent frames, ms: the page decoder's median, or the window decoder's mean. */
  decodeMs: number | null;
  /** Whose decoder the decode time is of. */
  decoder: 'page' | 'window';
  /** Times the picture stopped to wait for a key frame in this showing. */
  waits: number;
  quality: Quality;
}

/** Turns each 2 s poll of the backend's figures and the page's own into the panel's figures. */
export class ConnectionFiguresTracker {
  private lastDropped = 0;
  private lastDecoded = 0;

  /**
   * `windowDecodeMs`: when the window's decoder decodes the picture, its time per picture (null
   * while not known); the page decoder's own measurements count otherwise.
   */
  sample(
    stats: ConnectionStats,
    metrics: SessionMetrics,
    gateDropped: number,
    waits = 0,
    windowDecodeMs?: number | null,
  ): ConnectionFigures {
    const dropped = stats.video_dropped + gateDropped;
    const decoder = windowDecodeMs === undefined ? 'page' : 'window';
    const decodeMs = windowDecodeMs === undefined ? pageDecodeMs(metrics) : windowDecodeMs;
    const quality = connectionQuality({
      rttMs: stats.rtt_ms,
      dropped: Math.max(0, dropped - this.lastDropped),
      decoded: Math.max(0, metrics.decodedFrames - this.lastDecoded),
      decodeMs,
    });
    this.lastDropped = dropped;
    this.lastDecoded = metrics.decodedFrames;
    return { rttMs: stats.rtt_ms, dropped, decodeMs, decoder, waits, quality };
  }
}

function pageDecodeMs(metrics: SessionMetrics): number | null {
  const decodeUs = recentMedian(metrics.decodeUs);
  return decodeUs === null ? null : decodeUs / 1000;
}
