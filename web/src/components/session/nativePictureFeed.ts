import { apiGetPictureFigures, type PictureFigures } from '../../lib/api';
import { MetricsRecorder } from '../../lib/session/metrics';
import { NativeFiguresReader } from '../../lib/session/nativeFigures';
import { RECEIVING_FRAMES } from '../../lib/session/receivingAnnouncement';
import type { SessionText } from '../../lib/session/sessionText';

/**
 * Until the first picture: the page places the picture's box once its size is known, so the first
 * picture on the screen waits for this poll.
 */
export const FIGURES_POLL_MS = 200;
/**
 * Once the picture shows: the figures panel and the waiting notice need no more, and each poll
 * costs the web process a bridge call and a render (about half its time in a session).
 */
export const FIGURES_STEADY_POLL_MS = 1000;

export interface NativePictureEvents {
  status(text: SessionText): void;
  /** Pictures the window's decoder delivered since the last poll (the frame-rate figure counts these). */
  framesDecoded(count: number): void;
  /** Bytes of video the window received since the last poll (the bit-rate figure counts these). */
  videoBytes?(count: number): void;
  /** The showing's decoded pictures, each time it passes a multiple of 30. */
  frameCount(count: number): void;
  /** The first picture's size and every later one of another size. */
  pictureSize(width: number, height: number): void;
  /** The picture has waited long enough for a key frame to say so (true), or moves again (false). */
  waitingShown(waiting: boolean): void;
  /** Asks the backend for the window decoder's figures; the api's call unless a test says otherwise. */
  figures?: () => Promise<PictureFigures | null>;
  now?: () => number;
}

/**
 * The session screen's picture when the window draws it: the page decodes nothing and learns of
 * the picture from the window decoder's figures, polled every FIGURES_POLL_MS until the first
 * picture and every FIGURES_STEADY_POLL_MS after, while it shows.
 */
export class NativePictureFeed {
  /** The figures panel's quality reads the decoded count from here, as from the page's decoder. */
  readonly metrics = new MetricsRecorder();
  private readonly reader = new NativeFiguresReader();
  private readonly figures: () => Promise<PictureFigures | null>;
  private readonly now: () => number;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private polling = false;
  private closed = false;

  constructor(private readonly events: NativePictureEvents) {
    this.figures = events.figures ?? apiGetPictureFigures;
    this.now = events.now ?? (() => performance.now());
  }

  /**
   * Takes the first sample, whose counts are those from before this showing, then polls. Resolves
   * once that sample is in (or has failed: the next one is the first then).
   */
  async start(): Promise<void> {
    await this.poll();
    this.schedule();
  }

  private schedule(): void {
    if (this.closed) return;
    // A picture of this showing, not the size an earlier session left in the figures.
    const every = this.reader.decoded > 0 ? FIGURES_STEADY_POLL_MS : FIGURES_POLL_MS;
    this.timer = setTimeout(() => void this.poll().then(() => this.schedule()), every);
  }

  /** A new connection begins: its first video is announced again. */
  newStream(): void {
    this.reader.newStream();
  }

  /** Whether the window has a picture: its size is known. */
  get hasPicture(): boolean {
    return this.reader.pictureSize !== null;
  }

  /** Video messages the window's decoder skipped in this showing (the panel's lost pictures). */
  get gateDropped(): number {
    return this.reader.skipped;
  }

  /** Times the picture stopped to wait for a key frame in this showing. */
  get waits(): number {
    return this.reader.waits;
  }

  /** Mean time the window's decoder took per picture lately, ms; null while not known. */
  get decodeMs(): number | null {
    return this.reader.decodeMs;
  }

  close(): void {
    this.closed = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private async poll(): Promise<void> {
    // A slow answer is not asked again on top of itself.
    if (this.polling) return;
    this.polling = true;
    try {
      const figures = await this.figures();
      if (figures && !this.closed) this.apply(figures);
    } catch (error) {
      if (!this.closed) console.error('Picture figures error:', error);
    } finally {
      this.polling = false;
    }
  }

  private apply(figures: PictureFigures): void {
    const before = this.reader.decoded;
    const seen = this.reader.read(figures, this.now());
    if (seen.announceReceiving) this.events.status(RECEIVING_FRAMES);
    if (seen.size) this.events.pictureSize(seen.size.width, seen.size.height);
    if (seen.bytes > 0) this.events.videoBytes?.(seen.bytes);
    if (seen.decoded > 0) {
      this.metrics.metrics.decodedFrames = this.reader.decoded;
      this.events.framesDecoded(seen.decoded);
      if (Math.floor(this.reader.decoded / 30) > Math.floor(before / 30)) this.events.frameCount(this.reader.decoded);
    }
    if (seen.waitingShown !== null) this.events.waitingShown(seen.waitingShown);
  }
}
