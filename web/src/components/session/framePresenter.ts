/** Runs a callback before the next paint; the default is the page's animation frame. */
export interface PaintScheduler {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

const animationFrames: PaintScheduler = {
  request: (callback) => window.requestAnimationFrame(callback),
  cancel: (handle) => window.cancelAnimationFrame(handle),
};

/**
 * Shows the newest decoded picture once per display refresh. A picture that a newer one replaces
 * before the next paint is closed undrawn: drawing it would cost a full conversion and copy for a
 * picture nobody sees. While the page is hidden no animation frames come, so at most one picture
 * is held and nothing is drawn.
 */
export class FramePresenter<T extends { close(): void }> {
  private pending: T | null = null;
  private scheduled = false;
  private handle: number | null = null;
  /** Pictures closed undrawn because a newer one came before the paint. */
  superseded = 0;

  constructor(
    private readonly draw: (picture: T) => void,
    private readonly scheduler: PaintScheduler = animationFrames,
  ) {}

  /** `now`: draws it at once instead of at the next paint (the first picture of a stream). */
  present(picture: T, now = false): void {
    if (now) {
      this.close();
      this.draw(picture);
      return;
    }
    if (this.pending !== null) {
      this.pending.close();
      this.superseded += 1;
    }
    this.pending = picture;
    if (!this.scheduled) {
      this.scheduled = true;
      this.handle = this.scheduler.request(() => this.paint());
    }
  }

  close(): void {
    if (this.scheduled && this.handle !== null) this.scheduler.cancel(this.handle);
    this.scheduled = false;
    this.handle = null;
    this.pending?.close();
    this.pending = null;
  }

  private paint(): void {
    this.scheduled = false;
    this.handle = null;
    const picture = this.pending;
    this.pending = null;
    if (picture !== null) this.draw(picture);
  }
}
