import { describe, expect, it } from 'vitest';

import { FramePresenter, type PaintScheduler } from './framePresenter';

/** Animation frames that come only when the test says so. */
class ManualFrames implements PaintScheduler {
  private callbacks = new Map<number, () => void>();
  private next = 1;
  request(callback: () => void): number {
    this.callbacks.set(this.next, callback);
    return this.next++;
  }
  cancel(handle: number): void {
    this.callbacks.delete(handle);
  }
  get waiting(): number {
    return this.callbacks.size;
  }
  paint(): void {
    const due = [...this.callbacks.values()];
    this.callbacks.clear();
    due.forEach((callback) => callback());
  }
}

class Picture {
  closed = false;
  constructor(readonly n: number) {}
  close() {
    this.closed = true;
  }
}

function presenter() {
  const frames = new ManualFrames();
  const drawn: number[] = [];
  const shown = new FramePresenter<Picture>((picture) => {
    drawn.push(picture.n);
    picture.close();
  }, frames);
  return { frames, drawn, shown };
}

describe('frame presenter', () => {
  it.each([
    { name: 'one picture per paint', perPaint: [[1], [2], [3]], drawn: [1, 2, 3], superseded: 0 },
    { name: 'a burst between paints shows its newest', perPaint: [[1, 2, 3], [4]], drawn: [3, 4], superseded: 2 },
    { name: 'a paint with nothing new draws nothing', perPaint: [[1], [], [2]], drawn: [1, 2], superseded: 0 },
  ])('$name', ({ perPaint, drawn: expected, superseded }) => {
    const { frames, drawn, shown } = presenter();
    const all: Picture[] = [];
    for (const batch of perPaint) {
      for (const n of batch) {
        const picture = new Picture(n);
        all.push(picture);
        shown.present(picture);
      }
      expect(frames.waiting).toBe(batch.length > 0 ? 1 : 0);
      frames.paint();
    }
    expect(drawn).toEqual(expected);
    expect(shown.superseded).toBe(superseded);
    // Every picture is closed exactly once, drawn or not.
    expect(all.every((picture) => picture.closed)).toBe(true);
  });

  it('holds only the newest picture while no paints come (hidden page), and close releases it', () => {
    const { frames, drawn, shown } = presenter();
    const pictures = [1, 2, 3, 4].map((n) => new Picture(n));
    pictures.forEach((picture) => shown.present(picture));
    expect(pictures.map((p) => p.closed)).toEqual([true, true, true, false]);
    shown.close();
    expect(pictures[3].closed).toBe(true);
    expect(frames.waiting).toBe(0);
    frames.paint();
    expect(drawn).toEqual([]);
  });

  it('works with a scheduler that paints at once', () => {
    const drawn: number[] = [];
    const shown = new FramePresenter<Picture>((picture) => drawn.push(picture.n), {
      request: (callback) => {
        callback();
        return 7;
      },
      cancel: () => {
        throw new Error('nothing is pending');
      },
    });
    [1, 2].forEach((n) => shown.present(new Picture(n)));
    shown.close();
    expect(drawn).toEqual([1, 2]);
  });
});

describe('frame presenter, a picture drawn at once', () => {
  it('draws it without waiting for the paint and drops what was waiting for one', () => {
    const { frames, drawn, shown } = presenter();
    const waiting = new Picture(1);
    shown.present(waiting);
    shown.present(new Picture(2), true);
    expect(drawn).toEqual([2]);
    expect(waiting.closed).toBe(true);
    expect(frames.waiting).toBe(0);
    frames.paint();
    expect(drawn).toEqual([2]);
    shown.present(new Picture(3));
    frames.paint();
    expect(drawn).toEqual([2, 3]);
  });
});
