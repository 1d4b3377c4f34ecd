import { describe, expect, it } from 'vitest';

import { MetricsRecorder } from './metrics';
import { PictureStateReader, entriesAdded } from './pictureState';
import { pictureStateAnswer } from '../../test/apiMock';

const state = pictureStateAnswer;

describe('PictureStateReader measurements', () => {
  it("counts from the screen's first answer, not from the process start", () => {
    const { metrics } = new MetricsRecorder();
    const reader = new PictureStateReader(metrics);
    reader.read(state({ waits: 4, skipped: 90, broken_chain: 7, behind: 2, decoder_failures: 1 }));
    expect(metrics).toMatchObject({ keyFrameWaits: 0, skippedChunks: 0, brokenChainChunks: 0, flushes: 0, decoderRestarts: 0 });
    reader.read(state({ waits: 6, skipped: 130, broken_chain: 9, behind: 3, decoder_failures: 4 }));
    expect(metrics).toMatchObject({ keyFrameWaits: 2, skippedChunks: 40, brokenChainChunks: 2, flushes: 1, decoderRestarts: 3 });
  });

  it('keeps the durations of the waits that ended in this showing, oldest first', () => {
    const { metrics } = new MetricsRecorder();
    const reader = new PictureStateReader(metrics);
    reader.read(state({ wait_durations_ms: [800, 1200] }));
    reader.read(state({ wait_durations_ms: [800, 1200] }));
    expect(metrics.keyFrameWaitMs).toEqual([]);
    reader.read(state({ wait_durations_ms: [800, 1200, 95] }));
    reader.read(state({ wait_durations_ms: [800, 1200, 95, 140, 60] }));
    expect(metrics.keyFrameWaitMs).toEqual([95, 140, 60]);
  });

  it.each<{ name: string; answers: Array<[waiting: boolean, waitedMs: number]>; notices: Array<boolean | null> }>([
    {
      name: 'shown once a wait has lasted 0.5 s, taken back when it ends',
      answers: [[false, 0], [true, 250], [true, 499], [true, 500], [true, 750], [false, 0]],
      notices: [null, null, null, true, null, false],
    },
    { name: 'never shown for a wait that ends sooner', answers: [[true, 10], [true, 260], [false, 0]], notices: [null, null, null] },
    { name: 'shown at once for a wait already long at the first answer', answers: [[true, 3000]], notices: [true] },
  ])('the waiting notice: $name', ({ answers, notices }) => {
    const reader = new PictureStateReader(new MetricsRecorder().metrics);
    const seen = answers.map(([waiting, waited]) => reader.read(state({ waiting_for_key_frame: waiting, waited_ms: waited })));
    expect(seen).toEqual(notices);
  });
});

describe('entriesAdded', () => {
  const hundred = Array.from({ length: 100 }, (_, i) => i + 1);
  it.each<{ name: string; before: number[]; after: number[]; added: number[] }>([
    { name: 'nothing new', before: [5, 7], after: [5, 7], added: [] },
    { name: 'entries added to a list not yet full', before: [5, 7], after: [5, 7, 9, 11], added: [9, 11] },
    { name: 'the first entries', before: [], after: [3], added: [3] },
    { name: 'a full list that lost its oldest', before: hundred, after: [...hundred.slice(2), 500, 600], added: [500, 600] },
    { name: 'equal values added to a list not yet full', before: [5, 5], after: [5, 5, 5], added: [5] },
    { name: 'more added than the list keeps', before: [1, 2], after: [7, 8], added: [7, 8] },
  ])('$name', ({ before, after, added }) => {
    expect(entriesAdded(before, after)).toEqual(added);
  });
});
