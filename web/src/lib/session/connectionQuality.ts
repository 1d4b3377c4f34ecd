// The connection figures of the session screen and the quality dot that sums them up.
//
// Thresholds of the dot, each judged over the last 2 s statistics interval:
//   green  round trip under 100 ms, no video frame dropped, decoding under 20 ms a frame;
//   amber  round trip under 250 ms, at most 5 % of the frames dropped, decoding under 40 ms;
//   red    anything worse.
// A figure not known yet (no pong yet, no frame decoded yet) does not count against the dot.
import { i18n } from '../../i18n';
import { formatNumber } from '../../i18n/numbers';
import { FPS_FAIR, FPS_GOOD, FPS_POOR, formatCount } from './figures';

export type Quality = 'good' | 'fair' | 'poor';

export const QUALITY_THRESHOLDS = {
  good: { rttMs: 100, droppedShare: 0, decodeMs: 20 },
  fair: { rttMs: 250, droppedShare: 0.05, decodeMs: 40 },
} as const;

export interface ConnectionSample {
  rttMs: number | null;
  /** Video frames dropped in the interval (backend queue and page decoder gate). */
  dropped: number;
  /** Video frames decoded in the interval. */
  decoded: number;
  decodeMs: number | null;
}

function within(sample: ConnectionSample, limits: { rttMs: number; droppedShare: number; decodeMs: number }): boolean {
  const offered = sample.dropped + sample.decoded;
  const droppedShare = offered > 0 ? sample.dropped / offered : 0;
  return (
    (sample.rttMs === null || sample.rttMs < limits.rttMs) &&
    droppedShare <= limits.droppedShare &&
    (sample.decodeMs === null || sample.decodeMs < limits.decodeMs)
  );
}

export function connectionQuality(sample: ConnectionSample): Quality {
  if (within(sample, QUALITY_THRESHOLDS.good)) return 'good';
  if (within(sample, QUALITY_THRESHOLDS.fair)) return 'fair';
  return 'poor';
}

export const QUALITY_COLOURS: Record<Quality, string> = { good: FPS_GOOD, fair: FPS_FAIR, poor: FPS_POOR };

export const formatRtt = (rttMs: number | null): string =>
  rttMs === null ? i18n.t('session.figures.rttUnknown') : i18n.t('session.figures.rtt', { ms: formatNumber(Math.round(rttMs)) });
export const formatDecode = (decodeMs: number | null): string =>
  decodeMs === null
    ? i18n.t('session.figures.decodeUnknown')
    : i18n.t('session.figures.decode', { ms: formatNumber(decodeMs, 1) });
export const formatDropped = (dropped: number): string => formatCount('dropped', dropped);
export const formatWaits = (waits: number): string => formatCount('waits', waits);
export const formatResolution = (width: number, height: number): string =>
  i18n.t('session.figures.pictureSize', { width: formatNumber(width), height: formatNumber(height) });

/**
 * "m:ss" below an hour, else "h:mm:ss": a clock, which English, German and French write alike, so
 * it is not put through the language.
 */
export function formatDuration(totalSeconds: number): string {
  const seconds = Math.max(0, Math.floor(totalSeconds));
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = String(seconds % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

/** The median of the last `count` values, or null when there are none. */
export function recentMedian(values: readonly number[], count = 30): number | null {
  const recent = values.slice(-count).sort((a, b) => a - b);
  if (recent.length === 0) return null;
  const middle = Math.floor(recent.length / 2);
  return recent.length % 2 ? recent[middle] : (recent[middle - 1] + recent[middle]) / 2;
}
