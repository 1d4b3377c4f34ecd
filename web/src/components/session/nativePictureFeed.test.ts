import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { PictureFigures } from '../../lib/api';
import { writeSessionText } from '../../lib/session/sessionText';
import { FIGURES_POLL_MS, FIGURES_STEADY_POLL_MS, NativePictureFeed } from './nativePictureFeed';

const base: PictureFigures = {
  received: 0,
  decoded: 0,
  skipped: 0,
  waits: 0,
  decoder_errors: 0,
  width: 0,
  height: 0,
  waiting_for_key_frame: false,
  painted: 0,
};

function feedOf(answers: Array<PictureFigures | Error | 'never'>) {
  const seen = { statuses: [] as string[], decoded: [] as number[], counts: [] as number[], sizes: [] as string[], waits: [] as boolean[] };
  let asked = 0;
  const figures = vi.fn(() => {
    const answer = answers[Math.min(asked++, answers.length - 1)];
    if (answer === 'never') return new Promise<PictureFigures>(() => {});
    return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
  });
  let now = 0;
  const feed = new NativePictureFeed({
    status: (text) => seen.statuses.push(writeSessionText(text, 'en')),
    framesDecoded: (count) => seen.decoded.push(count),
    frameCount: (count) => seen.counts.push(count),
    pictureSize: (width, height) => seen.sizes.push(`${width}x${height}`),
    waitingShown: (waiting) => seen.waits.push(waiting),
    figures,
    now: () => (now += FIGURES_POLL_MS),
  });
  return { feed, seen, figures };
}

// Long enough for the next poll whichever pace the feed keeps.
const poll = () => vi.advanceTimersByTimeAsync(FIGURES_STEADY_POLL_MS);

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('NativePictureFeed', () => {
  it('turns the polled figures into the screen\'s events, counting from its first sample', async () => {
    const { feed, seen } = feedOf([
      { ...base, received: 100, decoded: 90, width: 800, height: 600 }, // an earlier session's
      { ...base, received: 101, decoded: 90, width: 800, height: 600 },
      { ...base, received: 110, decoded: 115, width: 1280, height: 720 },
      { ...base, received: 120, decoded: 121, width: 1280, height: 720, skipped: 4, waits: 1 },
    ]);
    await feed.start();
    await poll();
    await poll();
    await poll();
    expect(seen.statuses).toEqual(['Receiving frames', 'Receiving frames']);
    expect(seen.decoded).toEqual([25, 6]);
    // The 30th picture of this showing came with the last poll.
    expect(seen.counts).toEqual([31]);
    expect(seen.sizes).toEqual(['800x600', '1280x720']);
    expect([feed.hasPicture, feed.gateDropped, feed.waits, feed.metrics.metrics.decodedFrames]).toEqual([true, 4, 1, 31]);
    feed.close();
  });

  it('asks every 200 ms until the first picture of this showing, then once a second', async () => {
    const { feed, figures } = feedOf([
      { ...base, decoded: 90, width: 800, height: 600 }, // an earlier session's picture
      { ...base, decoded: 90, width: 800, height: 600 },
      { ...base, decoded: 91, width: 1280, height: 720 },
      { ...base, decoded: 121, width: 1280, height: 720 },
    ]);
    await feed.start();
    await vi.advanceTimersByTimeAsync(FIGURES_POLL_MS);
    await vi.advanceTimersByTimeAsync(FIGURES_POLL_MS);
    expect(figures).toHaveBeenCalledTimes(3);
    // A picture of this showing is in: the figures panel needs no more than one sample a second.
    await vi.advanceTimersByTimeAsync(FIGURES_STEADY_POLL_MS - 1);
    expect(figures).toHaveBeenCalledTimes(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(figures).toHaveBeenCalledTimes(4);
    feed.close();
  });

  it('does not ask again while an answer is outstanding, and stops asking once closed', async () => {
    const { feed, figures } = feedOf([base, 'never']);
    await feed.start();
    await poll();
    await poll();
    await poll();
    expect(figures).toHaveBeenCalledTimes(2);
    feed.close();
  });

  it('reports a failed poll and goes on with the next answer', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { feed, seen, figures } = feedOf([base, new Error('bridge gone'), { ...base, received: 3 }]);
    await feed.start();
    // No picture yet: the quick pace.
    await vi.advanceTimersByTimeAsync(FIGURES_POLL_MS);
    expect(errors).toHaveBeenCalledWith('Picture figures error:', new Error('bridge gone'));
    await vi.advanceTimersByTimeAsync(FIGURES_POLL_MS);
    expect(seen.statuses).toEqual(['Receiving frames']);

    feed.close();
    await poll();
    await poll();
    expect(figures).toHaveBeenCalledTimes(3);
  });
});
