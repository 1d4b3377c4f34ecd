import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import type { PictureState } from '../../lib/api';
import { MetricsRecorder } from '../../lib/session/metrics';
import { PICTURE_STATE_POLL_MS, PictureStateWatch } from './pictureStateWatch';
import { pictureStateAnswer } from '../../test/apiMock';

const answer = pictureStateAnswer;

let calls: Array<{ resolve: (state: PictureState) => void; reject: (error: string) => void }>;
let notices: boolean[];
let metrics: MetricsRecorder['metrics'];
let watch: PictureStateWatch;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  calls = [];
  notices = [];
  metrics = new MetricsRecorder().metrics;
  watch = new PictureStateWatch(metrics, {
    waitingShown: (waiting) => notices.push(waiting),
    read: () => new Promise((resolve, reject) => calls.push({ resolve, reject })),
  });
});

afterEach(() => {
  watch.close();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** Answers the latest call and lets the answer be taken. */
async function answerLatest(state: PictureState | { error: string }) {
  const call = calls.at(-1)!;
  if ('error' in state) call.reject(state.error);
  else call.resolve(state);
  await vi.advanceTimersByTimeAsync(0);
}

describe('PictureStateWatch', () => {
  it(`asks at once, then ${PICTURE_STATE_POLL_MS} ms after each answer, never two at a time`, async () => {
    watch.start();
    expect(calls).toHaveLength(1);
    // A slow answer is not asked again on top of itself.
    await vi.advanceTimersByTimeAsync(3 * PICTURE_STATE_POLL_MS);
    expect(calls).toHaveLength(1);
    await answerLatest(answer());
    await vi.advanceTimersByTimeAsync(PICTURE_STATE_POLL_MS - 1);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveLength(2);
  });

  it("shows the wait and fills the measurements from the backend's answers", async () => {
    watch.start();
    await answerLatest(answer({ waits: 3, skipped: 12 }));
    await vi.advanceTimersByTimeAsync(PICTURE_STATE_POLL_MS);
    await answerLatest(answer({ waits: 4, skipped: 20, waiting_for_key_frame: true, waited_ms: 620 }));
    expect(notices).toEqual([true]);
    expect(metrics).toMatchObject({ keyFrameWaits: 1, skippedChunks: 8 });
    await vi.advanceTimersByTimeAsync(PICTURE_STATE_POLL_MS);
    await answerLatest(answer({ waits: 4, skipped: 20, wait_durations_ms: [700] }));
    expect(notices).toEqual([true, false]);
    expect(metrics.keyFrameWaitMs).toEqual([700]);
  });

  it('says a failing call once, and goes on asking', async () => {
    watch.start();
    await answerLatest({ error: 'Unknown command: get_picture_state' });
    await vi.advanceTimersByTimeAsync(PICTURE_STATE_POLL_MS);
    await answerLatest({ error: 'Unknown command: get_picture_state' });
    await vi.advanceTimersByTimeAsync(PICTURE_STATE_POLL_MS);
    expect(calls).toHaveLength(3);
    expect(console.error).toHaveBeenCalledTimes(1);
  });

  it('asks nothing more once closed, and an answer that comes after changes nothing', async () => {
    watch.start();
    watch.close();
    await answerLatest(answer({ waiting_for_key_frame: true, waited_ms: 900, waits: 2 }));
    await vi.advanceTimersByTimeAsync(10 * PICTURE_STATE_POLL_MS);
    expect(calls).toHaveLength(1);
    expect(notices).toEqual([]);
  });
});
