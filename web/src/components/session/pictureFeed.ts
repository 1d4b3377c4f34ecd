import type { SessionMetrics } from '../../lib/session/metrics';
import type { SessionText } from '../../lib/session/sessionText';
import type { Size } from '../../lib/session/viewport';

/** The canvases the picture is drawn on (the video canvas) and the cursor over it. */
export interface PictureCanvases {
  video(): HTMLCanvasElement | null;
  cursor(): HTMLCanvasElement | null;
}

export interface PictureFeedEvents {
  status(text: SessionText): void;
  /** A picture came (drawn, or decoded by the window; without a decoder, a video message). */
  picture(): void;
  /** The page drew a picture. */
  drawn(): void;
  /** Pictures decoded (the frame-rate figure counts these). */
  decoded(count: number): void;
  /** Bytes of video that reached the window and not the page (the bit-rate figure counts these too). */
  windowVideoBytes(count: number): void;
  /** The showing's decoded pictures, each time that passes a multiple of 30. */
  frameCount(count: number): void;
  /** The first picture's size and every later one of another size. */
  pictureSize(size: Size): void;
  /** The canvases were sized anew, which cleared the cursor's: it is drawn again. */
  canvasesCleared(): void;
  /** The picture has waited long enough for a key frame to say so (true), or moves again (false). */
  waitingShown(waiting: boolean): void;
  /** The window draws the picture from now on (its first figures are in). */
  windowDraws(): void;
}

/** What the connection box shows of the picture. */
export interface PictureFeedFigures {
  /** Pictures lost on the page's side of the backend's queue (not decoded, not drawn). */
  lost: number;
  /** Times the picture stopped to wait for a key frame in this showing. */
  waits: number;
  /** The window decoder's time per picture when it decodes (null while not known); absent on the page path. */
  windowDecodeMs?: number | null;
}

/**
 * Where the session screen's picture comes from: the page's own decoder, or the window's decoder
 * that draws over the page (the page then learns of the picture from its figures).
 */
export interface PictureFeed {
  /** The screen's measurements (window.__kelvaneSessionMetrics). */
  readonly metrics: SessionMetrics;
  /** Whether a picture is shown: the video canvas then has its size (a recording may start). */
  hasPicture(): boolean;
  /** A fetched video message. */
  video(bytes: Uint8Array): void;
  /** The stream runs: what the picture asks the backend while it does starts. */
  streamStarted(): void;
  /** A new connection begins. */
  newStream(): void;
  figures(): PictureFeedFigures;
  close(): void;
}
