import { describe, expect, it } from 'vitest';

import { MetricsRecorder } from './metrics';

describe('MetricsRecorder', () => {
  it.each([
    ['a continuous run', [0, 1, 2, 3], 0],
    ['one gap of two frames', [0, 1, 4, 5], 2],
    ['two gaps', [10, 12, 13, 20], 1 + 6],
    ['a restart from 0 after a new stream', [7, 8, 0, 1], 0],
    ['a repeated number', [3, 3, 4], 0],
  ])('counts the frames missing in %s', (_name, numbers, missing) => {
    const recorder = new MetricsRecorder();
    for (const number of numbers) recorder.videoReceived(number);
    expect(recorder.metrics.missingFrames).toBe(missing);
    expect(recorder.metrics.receivedFrames).toBe(numbers.length);
    expect(recorder.metrics.firstFrameNumber).toBe(numbers[0]);
  });

  it('measures from the agent stamp and from decode() to each output, by chunk timestamp', () => {
    const recorder = new MetricsRecorder();
    recorder.chunkQueued(100, 1_000n, 0, 5_000);
    recorder.chunkQueued(200, 2_000n, 1, 6_000);
    recorder.chunkQueued(300, 0n, 3, 7_000); // no agent stamp: only the decoder's share counts
    recorder.frameDecoded(100, 9_000);
    recorder.frameDecoded(300, 9_500); // 200 never came out
    recorder.frameDecoded(200, 9_900); // already forgotten with everything before 300

    expect(recorder.metrics.latencyUs).toEqual([9_000 - 1_000]);
    expect(recorder.metrics.decodeUs).toEqual([9_000 - 5_000, 9_500 - 7_000]);
    expect(recorder.metrics.decodedFrames).toBe(3);
    expect(recorder.metrics.decodeQueueMax).toBe(3);
  });

  it('measures the agent stamp to the drawn picture with the stamp the decoded frame returned', () => {
    const recorder = new MetricsRecorder();
    recorder.chunkQueued(100, 1_000n, 0, 5_000);
    recorder.chunkQueued(200, 0n, 0, 6_000);
    const stamped = recorder.frameDecoded(100, 9_000);
    const unstamped = recorder.frameDecoded(200, 9_100);
    const unknown = recorder.frameDecoded(999, 9_200);
    expect([stamped, unstamped, unknown]).toEqual([1_000n, null, null]);
    recorder.frameShown(stamped, 12_000);
    recorder.frameShown(unstamped, 12_500);
    expect(recorder.metrics.shownLatencyUs).toEqual([12_000 - 1_000]);
    expect(recorder.metrics.shownFrames).toBe(2);
  });
});
