import { describe, expect, it } from 'vitest';

import { StatsWindow } from './statsWindow';

describe('StatsWindow', () => {
  it('closes a window after 1000 ms with every message and byte counted', () => {
    const window = new StatsWindow(0);
    for (let t = 0; t < 29; t++) expect(window.count(1000, t * 33)).toBeNull();
    // 30 messages, 30 000 bytes over 1000 ms: 30 fps and 240 kbit/s.
    expect(window.count(1000, 1000)).toEqual({ fps: 30, bitrate: 240 });
  });

  it('rounds halves up and divides by the real elapsed time', () => {
    const window = new StatsWindow(0);
    window.count(0, 10);
    // 2 messages in 4000 ms: 0.5 fps → 1; 250 bytes: 0.5 kbit/s → 1.
    expect(window.count(250, 4000)).toEqual({ fps: 1, bitrate: 1 });
  });

  it('starts the next window at the closing message', () => {
    const window = new StatsWindow(0);
    window.count(10, 1000);
    expect(window.count(10, 1999)).toBeNull();
    expect(window.count(10, 2000)).toEqual({ fps: 2, bitrate: 0 });
  });
});

describe('StatsWindow when messages stop', () => {
  it('falls to 0 fps instead of keeping the last figures', () => {
    const window = new StatsWindow(0);
    for (let t = 0; t <= 990; t += 33) window.count(1000, t);
    // A window that is still filling is left to the messages.
    expect(window.idle(1500)).toBeNull();
    expect(window.count(1000, 1100)).not.toBeNull();
    // One more message, then silence: the quiet window closes with what it had, the next with 0.
    window.count(1000, 1200);
    expect(window.idle(3000)).toBeNull();
    expect(window.idle(3100)).toEqual({ fps: 1, bitrate: 4 });
    expect(window.idle(4000)).toBeNull();
    expect(window.idle(5100)).toEqual({ fps: 0, bitrate: 0 });
  });
});
