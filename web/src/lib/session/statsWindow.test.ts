import { describe, expect, it } from 'vitest';

import { StatsWindow } from './statsWindow';

describe('StatsWindow', () => {
  it('counts decoded frames for the frame rate and every message byte for the bit rate', () => {
    const window = new StatsWindow(0);
    let last = null;
    // One second of a 30 fps stream with 20 ms audio and a cursor update per frame: 30 video,
    // 50 audio and 30 cursor messages, but only 30 decoded frames.
    for (let ms = 0; ms < 1000; ms += 1) {
      if (ms % 20 === 0) last = window.count(100, ms) ?? last;
      if (ms % 33 === 5 && ms < 990) {
        last = window.count(1000, ms) ?? last; // video message
        last = window.count(50, ms) ?? last; // cursor message
        last = window.countDecodedFrame(ms + 4) ?? last;
      }
    }
    expect(last).toBeNull();
    const figures = window.count(0, 1000);
    // 30 frames; 50 × 100 + 30 × 1050 bytes = 36 500 bytes → 292 kbit/s.
    expect(figures).toEqual({ fps: 30, bitrate: 292 });
  });

  it('shows 0 fps for a window of audio and cursor messages only', () => {
    const window = new StatsWindow(0);
    for (let t = 0; t < 100; t++) window.count(400, t * 10);
    // 101 messages × 400 bytes over 1000 ms: 323.2 kbit/s.
    expect(window.count(400, 1000)).toEqual({ fps: 0, bitrate: 323 });
  });

  it('rounds halves up and divides by the real elapsed time', () => {
    const window = new StatsWindow(0);
    window.countDecodedFrame(10);
    window.count(250, 20);
    // 2 frames in 4000 ms: 0.5 fps → 1; 250 bytes: 0.5 kbit/s → 1.
    expect(window.countDecodedFrame(4000)).toEqual({ fps: 1, bitrate: 1 });
  });

  it('starts the next window at the event that closed the last one', () => {
    const window = new StatsWindow(0);
    window.countDecodedFrame(1000);
    expect(window.countDecodedFrame(1999)).toBeNull();
    expect(window.countDecodedFrame(2000)).toEqual({ fps: 2, bitrate: 0 });
  });
});

describe('StatsWindow when messages stop', () => {
  it('falls to 0 fps instead of keeping the last figures', () => {
    const window = new StatsWindow(0);
    for (let t = 0; t <= 990; t += 33) window.count(1000, t);
    // A window that is still filling is left to the messages.
    expect(window.idle(1500)).toBeNull();
    expect(window.count(1000, 1100)).not.toBeNull();
    // One more message and its decoded frame, then silence: the quiet window closes with what it
    // had, the next with 0.
    window.count(1000, 1200);
    window.countDecodedFrame(1200);
    expect(window.idle(3000)).toBeNull();
    expect(window.idle(3100)).toEqual({ fps: 1, bitrate: 4 });
    expect(window.idle(4000)).toBeNull();
    expect(window.idle(5100)).toEqual({ fps: 0, bitrate: 0 });
  });
});
