import { describe, expect, it } from 'vitest';

import { MetricsRecorder } from '../../lib/session/metrics';
import { ConnectionFiguresTracker } from './connectionFigures';

const stats = { rtt_ms: 20, video_dropped: 0 };

/** The page decoder's figures: 30 pictures decoded, each taking `decodeUs`. */
function pageMetrics(decodeUs: number) {
  const { metrics } = new MetricsRecorder();
  metrics.decodedFrames = 30;
  metrics.decodeUs.push(...Array(30).fill(decodeUs));
  return metrics;
}

describe('ConnectionFiguresTracker decode time', () => {
  it.each([
    { name: "the page decoder's median without a window decoder", window: undefined, decodeMs: 12, decoder: 'page' },
    { name: "the window decoder's time when it decodes", window: 4.5, decodeMs: 4.5, decoder: 'window' },
    { name: "unknown while the window decoder's time is", window: null, decodeMs: null, decoder: 'window' },
  ])('takes $name', ({ window, decodeMs, decoder }) => {
    const figures = new ConnectionFiguresTracker().sample(stats, pageMetrics(12_000), 0, 0, window);
    expect(figures).toMatchObject({ decodeMs, decoder });
  });

  it("judges the quality by the window decoder's time, and not against it while unknown", () => {
    const metrics = pageMetrics(0);
    expect(new ConnectionFiguresTracker().sample(stats, metrics, 0, 0, 45).quality).toBe('poor');
    expect(new ConnectionFiguresTracker().sample(stats, metrics, 0, 0, 25).quality).toBe('fair');
    expect(new ConnectionFiguresTracker().sample(stats, metrics, 0, 0, null).quality).toBe('good');
  });
});
