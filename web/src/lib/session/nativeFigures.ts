// Reads the window decoder's figures, polled while the session screen shows, as the screen's
// events: video arrived, pictures decoded, the picture's size, the wait for a key frame. The
// counts run since the process started; the screen shows differences from its first sample.
import type { PictureFigures } from '../api';
import { WAIT_SHOWN_AFTER_MS } from './pictureState';
import { ReceivingAnnouncement } from './receivingAnnouncement';
import type { Size } from './viewport';

export interface FiguresEvents {
  /** "Receiving frames" is to be said now. */
  announceReceiving: boolean;
  /** Pictures decoded since the last sample. */
  decoded: number;
  /** Bytes of video the window received since the last sample (for the bit-rate figure). */
  bytes: number;
  /** The picture's size when it is new or changed; null otherwise. */
  size: Size | null;
  /** The wait for a key frame became long enough to show (true) or ended after it was shown (false); null: no change. */
  waitingShown: boolean | null;
}

export class NativeFiguresReader {
  private first: PictureFigures | null = null;
  private last: PictureFigures | null = null;
  private size: Size | null = null;
  private waitingSince: number | null = null;
  private waitShown = false;
  private decodeTimeMs: number | null = null;
  private readonly receiving = new ReceivingAnnouncement();

  /** A new connection begins: its first video is announced again. */
  newStream(): void {
    this.receiving.newStream();
  }

  read(figures: PictureFigures, now: number): FiguresEvents {
    const last = this.last ?? figures;
    this.first ??= figures;
    this.last = figures;
    const decoded = Math.max(0, figures.decoded - last.decoded);
    const announceReceiving = figures.received > last.received && this.receiving.videoArrived();
    if (decoded > 0) this.receiving.decoded();
    const bytes = Math.max(0, (figures.received_bytes ?? 0) - (last.received_bytes ?? 0));
    this.readDecodeTime(last, figures, decoded);
    return { announceReceiving, decoded, bytes, size: this.readSize(figures), waitingShown: this.readWait(figures, now) };
  }

  /** The picture's size, null before the first picture. */
  get pictureSize(): Size | null {
    return this.size;
  }

  /**
   * Mean milliseconds the window's decoder spent on each picture (decoding and converting it) over
   * the latest sample that delivered pictures; null before one, or from a backend that does not say.
   */
  get decodeMs(): number | null {
    return this.decodeTimeMs;
  }

  /** Pictures decoded since the first sample. */
  get decoded(): number {
    return this.sinceFirst('decoded');
  }

  /** Video messages not decoded since the first sample (waiting for a key frame, or behind). */
  get skipped(): number {
    return this.sinceFirst('skipped');
  }

  /** Waits for a key frame begun since the first sample. */
  get waits(): number {
    return this.sinceFirst('waits');
  }

  private sinceFirst(count: 'decoded' | 'skipped' | 'waits'): number {
    return this.first && this.last ? Math.max(0, this.last[count] - this.first[count]) : 0;
  }

  private readDecodeTime(last: PictureFigures, figures: PictureFigures, decoded: number): void {
    if (decoded <= 0 || figures.decode_time_us === undefined || last.decode_time_us === undefined) return;
    const spentUs = figures.decode_time_us - last.decode_time_us;
    // A count that went back belongs to no picture of this sample.
    if (spentUs >= 0) this.decodeTimeMs = spentUs / decoded / 1000;
  }

  private readSize({ width, height }: PictureFigures): Size | null {
    if (width <= 0 || height <= 0) return null;
    if (this.size && this.size.width === width && this.size.height === height) return null;
    this.size = { width, height };
    return this.size;
  }

  private readWait(figures: PictureFigures, now: number): boolean | null {
    if (!figures.waiting_for_key_frame) {
      this.waitingSince = null;
      return this.setWaitShown(false);
    }
    this.waitingSince ??= now;
    return now - this.waitingSince >= WAIT_SHOWN_AFTER_MS ? this.setWaitShown(true) : null;
  }

  private setWaitShown(shown: boolean): boolean | null {
    if (shown === this.waitShown) return null;
    this.waitShown = shown;
    return shown;
  }
}
