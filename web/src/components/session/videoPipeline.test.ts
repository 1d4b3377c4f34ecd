import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { writeSessionText } from '../../lib/session/sessionText';
import { parseSps } from '../../lib/session/spsReordering';
import { slice, videoMessage, withSps } from '../../test/h264Units';
import { BACKLOG_REPORT_EVERY_MS } from './pageDecoder';
import { VideoPipeline } from './videoPipeline';

// A stand-in for WebCodecs' VideoDecoder that behaves as the real one does where it matters: a
// delta chunk right after configure throws, an error closes it, reset leaves it unconfigured, and
// every decoded chunk can be delivered as a frame when the test says so.
class FakeDecoder {
  static all: FakeDecoder[] = [];
  state: CodecState = 'unconfigured';
  decodeQueueSize = 0;
  decoded: Array<{ type: string; timestamp: number; data: Uint8Array }> = [];
  resets = 0;
  private needsKey = true;

  constructor(private readonly init: VideoDecoderInit) {
    FakeDecoder.all.push(this);
  }

  configure() {
    this.state = 'configured';
    this.needsKey = true;
  }

  decode(chunk: { type: string; timestamp: number; data: Uint8Array }) {
    if (this.state !== 'configured') throw new DOMException('not configured', 'InvalidStateError');
    if (this.needsKey && chunk.type !== 'key') throw new DOMException('A key frame is required', 'DataError');
    this.needsKey = false;
    this.decoded.push(chunk);
  }

  reset() {
    this.state = 'unconfigured';
    this.resets += 1;
  }

  close() {
    this.state = 'closed';
  }

  /** Delivers the last decoded chunk as a frame. */
  deliver() {
    const frame = { displayWidth: 64, displayHeight: 48, timestamp: this.decoded.at(-1)!.timestamp, close: vi.fn() };
    this.init.output(frame as unknown as VideoFrame);
    return frame;
  }

  fail(message: string) {
    this.state = 'closed';
    this.init.error(new DOMException(message, 'EncodingError'));
  }
}

let statuses: string[];
let drawn: number;
let pipeline: VideoPipeline;
let failures: string[];
let backlogs: Array<{ waiting: number; oldestWaitMs: number; answer: (behind: boolean) => void; fail: (error: string) => void }>;
let clock: number;

const key = (frameNum = 0) => videoMessage(withSps(slice({ idr: true, frameNum })), { key: true });
const delta = (frameNum: number) => videoMessage(slice({ frameNum }), { key: false });
const current = () => FakeDecoder.all.at(-1)!;
const types = () => current().decoded.map((chunk) => chunk.type);
const handle = (...messages: Uint8Array[]) => messages.forEach((message) => pipeline.handleMessage(message));
/** Hands a chunk to a decoder that already holds `queued` chunks. */
const handleQueued = (message: Uint8Array, queued: number) => {
  current().decodeQueueSize = queued;
  pipeline.handleMessage(message);
};
/** Lets the answers already given reach the pipeline. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  FakeDecoder.all = [];
  vi.stubGlobal('VideoDecoder', FakeDecoder);
  vi.stubGlobal(
    'EncodedVideoChunk',
    class {
      constructor(init: object) {
        Object.assign(this, init);
      }
    },
  );
  vi.spyOn(console, 'error').mockImplementation(() => {});
  statuses = [];
  drawn = 0;
  failures = [];
  backlogs = [];
  clock = 0;
  const canvas = { width: 0, height: 0, getContext: () => ({ drawImage: () => {} }) };
  pipeline = new VideoPipeline({
    videoCanvas: () => canvas as unknown as HTMLCanvasElement,
    cursorCanvas: () => null,
    frameDrawn: () => (drawn += 1),
    status: (text) => statuses.push(writeSessionText(text, 'en')),
    frameCount: () => {},
    frameDecoded: () => {},
    pictureSize: () => {},
    decoderFailed: (message) => failures.push(message),
    decoderBacklog: (waiting, oldestWaitMs) =>
      new Promise<boolean>((resolve, reject) => backlogs.push({ waiting, oldestWaitMs, answer: resolve, fail: reject })),
    now: () => clock,
    // Each decoded picture is painted at once here; the presenter's own tests cover the pacing.
    paintScheduler: {
      request: (paint) => {
        paint();
        return 0;
      },
      cancel: () => {},
    },
  });
});

afterEach(() => {
  pipeline.close();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('video pipeline feeding the browser decoder', () => {
  it('hands on every chunk from the first key chunk on, whatever their frame numbers: which ones come is the backend\'s choice', () => {
    handle(key(), delta(1), delta(2), /* 3 never came */ delta(4), key(), delta(1));
    expect(types()).toEqual(['key', 'delta', 'delta', 'delta', 'key', 'delta']);
    expect(failures).toEqual([]);
  });

  it('declares "no reordering" in the SPS of a key chunk and hands deltas on as they came', () => {
    const message = delta(1);
    handle(key(), message);
    const [keyChunk, deltaChunk] = current().decoded;
    // The SPS follows the key chunk's start code.
    expect(parseSps(keyChunk.data.subarray(4))).toMatchObject({ bitstreamRestriction: true, maxNumReorderFrames: 0 });
    expect(Array.from(deltaChunk.data)).toEqual(Array.from(message.subarray(14)));
  });

  it('starts with a key chunk: deltas before the first one are dropped, not thrown at the decoder', () => {
    handle(delta(5), delta(6), key());
    expect(types()).toEqual(['key']);
    expect(pipeline.droppedBeforeKey).toBe(2);
    expect(console.error).not.toHaveBeenCalled();
    expect(failures).toEqual([]);
  });

  it('a new connection empties the decoder, starts again at its first key chunk and says "Receiving frames" again', () => {
    handle(key());
    current().deliver();
    statuses.push('Stream connected');
    pipeline.newStream();
    expect(current().resets).toBe(1);
    // The new connection's deltas before its first key chunk would continue the old stream's pictures.
    handle(delta(1));
    expect(statuses.at(-1)).toBe('Receiving frames');
    expect(types()).toEqual(['key']);
    handle(key(), delta(1));
    expect(types()).toEqual(['key', 'key', 'delta']);
    expect(FakeDecoder.all).toHaveLength(1);
  });
});

describe('video pipeline after its decoder failed', () => {
  it('reports the failure, replaces the decoder at the next key chunk and says so until the picture is back', () => {
    handle(key(), delta(1));
    current().deliver();
    current().fail('Decode error');
    expect(statuses.at(-1)).toBe('Decoder error: Decode error');
    expect(failures).toEqual(['Decode error']);

    // Deltas after the failure have no decoder to go to; the status stays.
    handle(delta(2));
    expect(FakeDecoder.all).toHaveLength(1);
    expect(statuses.at(-1)).toBe('Decoder error: Decode error');

    handle(key());
    expect(FakeDecoder.all).toHaveLength(2);
    expect(types()).toEqual(['key']);
    handle(delta(1));
    current().deliver();
    expect(statuses.at(-1)).toBe('Receiving frames');
    expect(drawn).toBe(2);
    expect(failures).toEqual(['Decode error']);
  });

  it('replaces a decoder that was closed without a word, at the next key chunk', () => {
    handle(key());
    current().close();
    handle(delta(1), key());
    expect(FakeDecoder.all).toHaveLength(2);
    expect(current().state).toBe('configured');
    expect(types()).toEqual(['key']);
  });

  it('reports a chunk decode() refused, empties the decoder and drops deltas until the next key chunk', () => {
    handle(key());
    const decoder = current();
    const decode = decoder.decode.bind(decoder);
    decoder.decode = () => {
      throw new DOMException('bad data', 'DataError');
    };
    handle(delta(1));
    expect(failures).toEqual(['bad data']);
    expect(decoder.resets).toBe(1);
    decoder.decode = decode;
    handle(delta(2), delta(3), key(), delta(1));
    expect(types()).toEqual(['key', 'key', 'delta']);
    expect(failures).toEqual(['bad data']);
    // The decoder is not lost: nothing is said on screen.
    expect(statuses.some((status) => status.startsWith('Decoder error'))).toBe(false);
  });
});

describe('video pipeline reporting its decoder backlog', () => {
  it.each<{ name: string; steps: Array<[at: number, queued: number]>; reports: Array<[waiting: number, oldestWaitMs: number]> }>([
    { name: 'nothing while the decoder keeps up', steps: [[0, 0], [33, 0], [66, 0]], reports: [] },
    {
      name: 'after a chunk handed to a queue that was not empty, with the oldest chunk\'s wait',
      steps: [[0, 0], [40, 0], [200, 3]],
      // The chunks handed at 0 and 40 ms have not come out yet.
      reports: [[3, 200]],
    },
    {
      name: 'one waiting for its answer at a time',
      steps: [[0, 0], [200, 2], [400, 3], [600, 4]],
      reports: [[2, 200]],
    },
  ])('$name', ({ steps, reports }) => {
    steps.forEach(([at, queued], i) => {
      clock = at;
      handleQueued(i === 0 ? key() : delta(i), queued);
    });
    expect(backlogs.map(({ waiting, oldestWaitMs }) => [waiting, oldestWaitMs])).toEqual(reports);
  });

  it(`reports at most once every ${BACKLOG_REPORT_EVERY_MS} ms`, async () => {
    handle(key());
    for (const at of [10, 50, 109, 110, 150]) {
      clock = at;
      handleQueued(delta(at), 2);
      backlogs.at(-1)?.answer(false);
      await settle();
    }
    expect(backlogs.map(({ oldestWaitMs }) => oldestWaitMs)).toEqual([10, 110]);
  });

  it('empties the decoder at once when the answer says it is behind, and goes on from the next key chunk', async () => {
    handle(key(), delta(1));
    clock = 600;
    handleQueued(delta(2), 8);
    backlogs[0].answer(true);
    await settle();
    expect(current().resets).toBe(1);
    // Deltas the backend handed on before it judged are of the dropped backlog's pictures.
    handle(delta(3), delta(4), key(), delta(1));
    expect(types()).toEqual(['key', 'delta', 'delta', 'key', 'delta']);
    expect(FakeDecoder.all).toHaveLength(1);
    expect(failures).toEqual([]);
  });

  it.each([
    { name: 'a decoder not behind', settleWith: (report: (typeof backlogs)[0]) => report.answer(false) },
    { name: 'a failed report', settleWith: (report: (typeof backlogs)[0]) => report.fail('No stream') },
    {
      name: 'a backlog emptied since (a new connection)',
      settleWith: (report: (typeof backlogs)[0]) => {
        pipeline.newStream();
        handle(key());
        report.answer(true);
      },
    },
  ])('leaves the decoder as it is after $name', async ({ settleWith }) => {
    handle(key());
    handleQueued(delta(1), 6);
    settleWith(backlogs[0]);
    await settle();
    const resetsBefore = current().resets;
    handle(delta(2));
    expect(current().resets).toBe(resetsBefore);
    expect(types().at(-1)).toBe('delta');
  });
});
