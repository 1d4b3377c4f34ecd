import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { AUDIO_LEAD_CAP_S } from '../../lib/session/audioLead';
import { AudioPlayer } from './audioPlayer';

// A stand-in for the web view's AudioContext that records what is scheduled on its clock.
class FakeParam {
  value = 1;
  setValueAtTime(value: number) {
    this.value = value;
  }
  cancelScheduledValues() {}
}
class FakeSource {
  buffer: { duration: number } | null = null;
  startedAt: number | null = null;
  stopped = false;
  onended: (() => void) | null = null;
  connect() {}
  start(at: number) {
    this.startedAt = at;
  }
  stop() {
    this.stopped = true;
  }
}
class FakeContext {
  static last: FakeContext;
  state = 'running';
  currentTime = 10;
  sources: FakeSource[] = [];
  gain = { gain: new FakeParam(), connect() {} };
  destination = {};
  constructor() {
    FakeContext.last = this;
  }
  addEventListener() {}
  createGain() {
    return this.gain;
  }
  createBuffer(channels: number, frames: number, rate: number) {
    return { duration: frames / rate, copyToChannel() {}, channels };
  }
  createBufferSource() {
    const source = new FakeSource();
    this.sources.push(source);
    return source;
  }
  resume() {
    return Promise.resolve();
  }
  close() {
    return Promise.resolve();
  }
}

// 20 ms of 48 kHz mono silence.
function audioMessage(): Uint8Array {
  const frames = 960;
  const bytes = new Uint8Array(7 + frames * 4);
  const view = new DataView(bytes.buffer);
  bytes[0] = 0x02;
  view.setUint32(1, 48000, true);
  view.setUint16(5, 1, true);
  return bytes;
}

beforeEach(() => vi.stubGlobal('AudioContext', FakeContext));
afterEach(() => vi.unstubAllGlobals());

describe('AudioPlayer', () => {
  it('mutes what is already queued at once through its gain, and drops new audio while muted', () => {
    const player = new AudioPlayer();
    const context = FakeContext.last;
    for (let i = 0; i < 5; i++) player.play(audioMessage());
    player.volume = 0.4;
    expect(context.gain.gain.value).toBeCloseTo(0.4);
    player.muted = true;
    expect(context.gain.gain.value).toBe(0);
    player.play(audioMessage());
    expect(context.sources).toHaveLength(5);
    player.muted = false;
    expect(context.gain.gain.value).toBeCloseTo(0.4);
  });

  it('keeps what plays within the lead cap after a burst, stopping the oldest queued sound', () => {
    const player = new AudioPlayer();
    const context = FakeContext.last;
    for (let i = 0; i < 40; i++) player.play(audioMessage());
    const live = context.sources.filter((source) => !source.stopped);
    const ends = live.map((source) => source.startedAt! + source.buffer!.duration);
    expect(Math.max(...ends) - context.currentTime).toBeLessThanOrEqual(AUDIO_LEAD_CAP_S + 1e-9);
    expect(context.sources.some((source) => source.stopped)).toBe(true);
    // The newest message is among what plays.
    expect(live).toContain(context.sources.at(-1));
  });

  it('reports a context that waits for a gesture, and drops audio meanwhile', () => {
    vi.stubGlobal(
      'AudioContext',
      class extends FakeContext {
        state = 'suspended';
      },
    );
    const suspended = vi.fn();
    const player = new AudioPlayer(suspended);
    expect(suspended).toHaveBeenCalledWith(true);
    player.play(audioMessage());
    expect(FakeContext.last.sources).toHaveLength(0);
  });
});

describe('AudioPlayer opened later', () => {
  it('drops sound until open(), then plays with the volume and mute set meanwhile', () => {
    const suspended = vi.fn();
    const player = new AudioPlayer(suspended, false);
    const before = FakeContext.last;
    player.volume = 0.25;
    player.play(audioMessage());
    expect(FakeContext.last).toBe(before); // no context yet
    expect(suspended).not.toHaveBeenCalled();

    player.open();
    const context = FakeContext.last;
    expect(context).not.toBe(before);
    expect(context.gain.gain.value).toBe(0.25);
    expect(suspended).toHaveBeenCalledWith(false);
    player.play(audioMessage());
    expect(context.sources).toHaveLength(1);
    player.open();
    expect(FakeContext.last).toBe(context);
  });

  it('never opens after close()', () => {
    const player = new AudioPlayer(() => {}, false);
    const before = FakeContext.last;
    player.close();
    player.open();
    expect(FakeContext.last).toBe(before);
  });
});
