import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { writeSessionText } from '../../lib/session/sessionText';
import { slice, videoMessage, withSps } from '../../test/h264Units';
import { VideoPipeline } from './videoPipeline';

// A stand-in for WebCodecs' VideoDecoder that behaves as the real one does where it matters: a
// delta chunk right after configure throws, an error closes it, and every decoded chunk can be
// delivered as a frame when the test says so.
class FakeDecoder {
  static all: FakeDecoder[] = [];
  state: CodecState = 'unconfigured';
  decodeQueueSize = 0;
  decoded: Array<{ type: string; timestamp: number }> = [];
  private needsKey = true;

  constructor(private readonly init: VideoDecoderInit) {
    FakeDecoder.all.push(this);
  }

  configure() {
    this.state = 'configured';
    this.needsKey = true;
  }

  decode(chunk: { type: string; timestamp: number }) {
    if (this.state !== 'configured') throw new DOMException('not configured', 'InvalidStateError');
    if (this.needsKey && chunk.type !== 'key') throw new DOMException('A key frame is required', 'DataError');
    this.needsKey = false;
    this.decoded.push(chunk);
  }

  reset() {
    this.state = 'unconfigured';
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
let requests: string[];
let waitShown: boolean[];
let clock: number;

const key = (frameNum = 0) => videoMessage(withSps(slice({ idr: true, frameNum })), { key: true });
const delta = (frameNum: number) => videoMessage(slice({ frameNum }), { key: false });
const current = () => FakeDecoder.all.at(-1)!;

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
  requests = [];
  waitShown = [];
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
    requestKeyFrame: (reason) => requests.push(reason),
    waitingShown: (waiting) => waitShown.push(waiting),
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

describe('video pipeline decoder recovery', () => {
  it('replaces a failed decoder at the next key chunk and says so until the picture is back', () => {
    pipeline.handleMessage(key());
    pipeline.handleMessage(delta(1));
    current().deliver();
    const first = current();
    first.fail('Decode error');
    expect(statuses.at(-1)).toBe('Decoder error: Decode error');

    // Deltas after the failure have no decoder to go to; the status stays.
    pipeline.handleMessage(delta(2));
    expect(FakeDecoder.all).toHaveLength(1);
    expect(statuses.at(-1)).toBe('Decoder error: Decode error');

    pipeline.handleMessage(key());
    expect(FakeDecoder.all).toHaveLength(2);
    expect(current().decoded.map((c) => c.type)).toEqual(['key']);
    pipeline.handleMessage(delta(1));
    current().deliver();
    expect(statuses.at(-1)).toBe('Receiving frames');
    expect(drawn).toBe(2);
    expect(pipeline.metrics.metrics.decoderRestarts).toBe(1);
  });

  it('replaces a decoder that was closed without a word', () => {
    pipeline.handleMessage(key());
    current().close();
    pipeline.handleMessage(delta(1));
    pipeline.handleMessage(key());
    expect(FakeDecoder.all).toHaveLength(2);
    expect(current().state).toBe('configured');
    expect(current().decoded.map((c) => c.type)).toEqual(['key']);
  });

  it('feeds no delta after a lost reference until the next key chunk', () => {
    for (const message of [key(), delta(1), delta(2), /* 3 lost */ delta(4), delta(5), key(), delta(1)]) {
      pipeline.handleMessage(message);
    }
    expect(FakeDecoder.all).toHaveLength(1);
    expect(current().decoded.map((c) => c.type)).toEqual(['key', 'delta', 'delta', 'key', 'delta']);
    expect(pipeline.metrics.metrics.brokenChainChunks).toBe(2);
    expect(pipeline.metrics.metrics.skippedChunks).toBe(2);
  });

  it('starts with a key chunk: deltas before the first one are dropped, not thrown at the decoder', () => {
    pipeline.handleMessage(delta(5));
    pipeline.handleMessage(key());
    expect(current().decoded.map((c) => c.type)).toEqual(['key']);
    expect(console.error).not.toHaveBeenCalled();
  });

  it('a new connection restarts the picture at its first key chunk and says "Receiving frames" again', () => {
    pipeline.handleMessage(key());
    current().deliver();
    statuses.push('Stream connected');
    pipeline.newStream();
    // The new connection's stream starts with a delta chunk that would continue the old chain.
    pipeline.handleMessage(delta(1));
    expect(statuses.at(-1)).toBe('Receiving frames');
    expect(current().decoded.map((c) => c.type)).toEqual(['key']);
    pipeline.handleMessage(key());
    expect(current().decoded.map((c) => c.type)).toEqual(['key', 'key']);
    expect(FakeDecoder.all).toHaveLength(1);
  });
});

describe('video pipeline asking for key frames', () => {
  it.each<{ name: string; run: () => void; reasons: string[] }>([
    {
      name: 'a stream that begins with a delta',
      run: () => pipeline.handleMessage(delta(5)),
      reasons: ['start'],
    },
    {
      name: 'a lost reference',
      run: () => [key(), delta(1), /* 2 lost */ delta(3)].forEach((m) => pipeline.handleMessage(m)),
      reasons: ['gap'],
    },
    {
      name: 'a failed decoder',
      run: () => {
        pipeline.handleMessage(key());
        current().fail('Decode error');
      },
      reasons: ['decoder'],
    },
    {
      name: 'a decode call that throws',
      run: () => {
        pipeline.handleMessage(key());
        current().decode = () => {
          throw new DOMException('bad', 'DataError');
        };
        pipeline.handleMessage(delta(1));
      },
      reasons: ['decoder'],
    },
    {
      name: 'a new connection that begins with a delta',
      run: () => {
        pipeline.handleMessage(key());
        pipeline.newStream();
        pipeline.handleMessage(delta(1));
      },
      reasons: ['start'],
    },
    {
      name: 'a stream that keeps up',
      run: () => [key(), delta(1), delta(2), key(), delta(1)].forEach((m) => pipeline.handleMessage(m)),
      reasons: [],
    },
  ])('asks after $name', ({ run, reasons }) => {
    run();
    expect(requests).toEqual(reasons);
    expect(pipeline.waits).toBe(reasons.length);
  });

  it('asks once when the wait begins and again each second while it lasts', () => {
    pipeline.handleMessage(key());
    for (const [at, frameNum] of [[0, 2], [100, 3], [900, 4], [1000, 5], [1500, 6], [2100, 7]]) {
      clock = at;
      pipeline.handleMessage(delta(frameNum));
    }
    expect(requests).toEqual(['gap', 'gap', 'gap']);
    expect(pipeline.waits).toBe(1);
  });

  it('ends the wait with the first picture of the key chunk and counts how long it lasted', () => {
    pipeline.handleMessage(key());
    current().deliver();
    clock = 1000;
    pipeline.handleMessage(delta(2)); // frame 1 was lost
    clock = 1040;
    pipeline.handleMessage(key());
    clock = 1055;
    current().deliver();
    expect(pipeline.metrics.metrics.keyFrameWaitMs).toEqual([55]);
    // The next loss is a new wait.
    pipeline.handleMessage(delta(3));
    expect(pipeline.waits).toBe(2);
  });
});

describe('video pipeline saying that the picture waits', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('says so once a wait has lasted 0.5 s, and takes it back when the picture moves', () => {
    pipeline.handleMessage(key());
    current().deliver();
    pipeline.handleMessage(delta(2));
    clock = 400;
    vi.advanceTimersByTime(400);
    expect(waitShown).toEqual([]);
    clock = 500;
    vi.advanceTimersByTime(100);
    expect(waitShown).toEqual([true]);
    pipeline.handleMessage(key());
    current().deliver();
    expect(waitShown).toEqual([true, false]);
  });

  it('says nothing of a wait that ends within 0.5 s', () => {
    pipeline.handleMessage(key());
    pipeline.handleMessage(delta(2));
    clock = 100;
    pipeline.handleMessage(key());
    current().deliver();
    vi.advanceTimersByTime(1000);
    expect(waitShown).toEqual([]);
    expect(pipeline.waits).toBe(1);
  });
});
