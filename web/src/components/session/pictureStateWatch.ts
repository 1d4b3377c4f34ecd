import { apiGetPictureState, type PictureState } from '../../lib/api';
import type { SessionMetrics } from '../../lib/session/metrics';
import { PictureStateReader } from '../../lib/session/pictureState';

/** How often the backend's picture state is asked while the page draws the picture. */
export const PICTURE_STATE_POLL_MS = 250;

export interface PictureStateEvents {
  /** The picture has waited long enough for a key frame to say so (true), or moves again (false). */
  waitingShown(waiting: boolean): void;
  /** Asks the backend; the api's call unless a test says otherwise. */
  read?: () => Promise<PictureState>;
}

/**
 * Polls get_picture_state every PICTURE_STATE_POLL_MS (one call at a time) while the page path's
 * stream runs: the waiting notice and the measurements of the backend's loss rules. The first
 * answer is what was counted before this showing.
 */
export class PictureStateWatch {
  private readonly reader: PictureStateReader;
  private readonly read: () => Promise<PictureState>;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private closed = false;
  // A failure is logged once until the next answer, not every 250 ms.
  private failing = false;

  constructor(
    metrics: SessionMetrics,
    private readonly events: PictureStateEvents,
  ) {
    this.reader = new PictureStateReader(metrics);
    this.read = events.read ?? apiGetPictureState;
  }

  /** Asks at once, then every PICTURE_STATE_POLL_MS after each answer. */
  start(): void {
    void this.poll();
  }

  close(): void {
    this.closed = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private async poll(): Promise<void> {
    this.timer = null;
    try {
      const state = await this.read();
      if (this.closed) return;
      this.failing = false;
      const shown = this.reader.read(state);
      if (shown !== null) this.events.waitingShown(shown);
    } catch (error) {
      if (this.closed) return;
      if (!this.failing) console.error('Picture state error:', error);
      this.failing = true;
    }
    if (!this.closed) this.timer = setTimeout(() => void this.poll(), PICTURE_STATE_POLL_MS);
  }
}
