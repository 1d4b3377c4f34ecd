import { apiGetConnectionStats, apiGetRemoteStats, type RemoteStats } from '../../lib/api';
import { StatsWindow, type StreamFigures } from '../../lib/session/statsWindow';
import { ConnectionFiguresTracker, type ConnectionFigures } from './connectionFigures';
import type { PictureFeed } from './pictureFeed';

/** How often the remote machine's statistics and the connection's figures are asked. */
const STATS_INTERVAL_MS = 2000;
/** How often a quiet stream's rates are looked at: they fall towards 0 instead of freezing. */
const QUIET_CHECK_MS = 500;

export interface SessionFiguresEvents {
  figures(figures: StreamFigures): void;
  remoteStats(stats: RemoteStats): void;
  connectionFigures(figures: ConnectionFigures): void;
}

/**
 * The figures panel's numbers: the frame and bit rates counted from what arrives, and while the
 * stream runs, the remote machine's statistics and the connection box every 2 s.
 */
export class SessionFigures {
  private readonly rates = new StatsWindow(performance.now());
  private readonly tracker = new ConnectionFiguresTracker();
  private readonly timers: number[] = [];
  private closed = false;

  constructor(
    private readonly picture: PictureFeed,
    private readonly events: SessionFiguresEvents,
  ) {}

  /** A fetched message of `byteLength` bytes (every type counts in the bit rate). */
  message(byteLength: number): void {
    this.show(this.rates.count(byteLength, performance.now()));
  }

  /** Pictures decoded. */
  decoded(count: number): void {
    this.show(this.rates.countDecodedFrames(count, performance.now()));
  }

  /** Bytes of video that went to the window and not through the page. */
  windowVideoBytes(count: number): void {
    this.show(this.rates.count(count, performance.now()));
  }

  /** The stream runs. */
  start(): void {
    this.timers.push(window.setInterval(() => this.show(this.rates.idle(performance.now())), QUIET_CHECK_MS));
    this.timers.push(window.setInterval(() => this.askBackend(), STATS_INTERVAL_MS));
  }

  close(): void {
    this.closed = true;
    for (const timer of this.timers) window.clearInterval(timer);
  }

  private show(figures: StreamFigures | null): void {
    if (figures && !this.closed) this.events.figures(figures);
  }

  private askBackend(): void {
    apiGetRemoteStats().then(
      (stats) => {
        if (stats !== null && !this.closed) this.events.remoteStats(stats);
      },
      () => {},
    );
    apiGetConnectionStats().then(
      (stats) => {
        if (stats === null || this.closed) return;
        const metrics = this.picture.metrics;
        metrics.queueDroppedFrames = stats.video_dropped;
        metrics.connectionSamples += 1;
        const { lost, waits, windowDecodeMs } = this.picture.figures();
        this.events.connectionFigures(this.tracker.sample(stats, metrics, lost, waits, windowDecodeMs));
      },
      () => {},
    );
  }
}
