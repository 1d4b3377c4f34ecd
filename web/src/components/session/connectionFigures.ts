import type { ConnectionStats } from '../../lib/api';
import { connectionQuality, recentMedian, type Quality } from '../../lib/session/connectionQuality';
import type { SessionMetrics } from '../../lib/session/metrics';

/** What the figures panel shows of the connection. */
export interface ConnectionFigures {
  rttMs: number | null;
  /** Video frames dropped in this stream: by the backend's full queue and by the page's decoder gate. */
  dropped: number;
  /** Median decode time of the recent frames, ms. */
  decodeMs: number | null;
  /** Times the picture stopped to wait for a key frame in this showing. */
  waits: number;
  quality: Quality;
}

/** Turns each 2 s poll of the backend's figures and the page's own into the panel's figures. */
export class ConnectionFiguresTracker {
  private lastDropped = 0;
  private lastDecoded = 0;

  sample(stats: ConnectionStats, metrics: SessionMetrics, gateDropped: number, waits = 0): ConnectionFigures {
    const dropped = stats.video_dropped + gateDropped;
    const decodeUs = recentMedian(metrics.decodeUs);
    const decodeMs = decodeUs === null ? null : decodeUs / 1000;
    const quality = connectionQuality({
      rttMs: stats.rtt_ms,
      dropped: Math.max(0, dropped - this.lastDropped),
      decoded: Math.max(0, metrics.decodedFrames - this.lastDecoded),
      decodeMs,
    });
    this.lastDropped = dropped;
    this.lastDecoded = metrics.decodedFrames;
    return { rttMs: stats.rtt_ms, dropped, decodeMs, waits, quality };
  }
}
