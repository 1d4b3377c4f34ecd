import { MetricsRecorder, wallClockMicros } from '../../lib/session/metrics';
import { CHUNK_TIMESTAMP_STEP, VIDEO_HEADER_LENGTH, parseVideoMessage } from '../../lib/session/video';
import { timed } from '../../lib/session/pageTime';
import { RECEIVING_FRAMES, ReceivingAnnouncement } from '../../lib/session/receivingAnnouncement';
import { sessionText, type SessionText } from '../../lib/session/sessionText';
import { FramePresenter, type PaintScheduler } from './framePresenter';
import { PageDecoder } from './pageDecoder';

export { DECODER_CONFIG } from './decoderConfig';

export interface VideoPipelineEvents {
  videoCanvas(): HTMLCanvasElement | null;
  cursorCanvas(): HTMLCanvasElement | null;
  /** After each drawn frame; `resized` when the canvases were sized anew (which clears them). */
  frameDrawn(resized: boolean): void;
  status(text: SessionText): void;
  /** Every 30th decoded frame. */
  frameCount(count: number): void;
  /** Each decoded frame as the decoder delivers it (the frame-rate figure counts these). */
  frameDecoded(): void;
  /** The first decoded frame and every later one of another size. */
  pictureSize(width: number, height: number): void;
  /** Tells the backend that the decoder failed: it then hands on nothing until the next key frame. */
  decoderFailed(message: string): void;
  /** Tells the backend the decoder's backlog; resolves true when it judges the decoder behind. */
  decoderBacklog(waiting: number, oldestWaitMs: number): Promise<boolean>;
  /** When pictures are drawn; the page's animation frames unless a test says otherwise. */
  paintScheduler?: PaintScheduler;
  now?: () => number;
}

/** A decoded frame waiting for the next paint, with the agent's send stamp of its chunk. */
interface DecodedPicture {
  frame: VideoFrame;
  agentStampUs: bigint | null;
  close(): void;
}

/**
 * One VideoDecoder for H.264 Annex B access units. The newest decoded frame is drawn at its own
 * size onto the video canvas once per display refresh (CSS scales the canvas to the window);
 * frames a newer one overtakes before the paint are closed undrawn. A failed decoder is replaced
 * at the next key chunk; the last picture stays on the canvas meanwhile. Which messages come here
 * at all, and when the picture waits for a key frame, the backend decides.
 */
export class VideoPipeline {
  readonly decoder: PageDecoder | null = null;
  readonly metrics = new MetricsRecorder();
  private decodedFrames = 0;
  private pictureShown = false;
  private chunkTimestamp = 0;
  private readonly receiving = new ReceivingAnnouncement();
  // "Receiving frames" is said again at the first picture of a decoder that replaced a failed one.
  private announceAtPicture = false;
  private readonly presenter: FramePresenter<DecodedPicture>;
  private readonly now: () => number;

  /** Sets "Decoder ready", or "WebCodecs not supported" when the web view has no decoder. */
  constructor(private readonly events: VideoPipelineEvents) {
    this.now = events.now ?? (() => performance.now());
    this.presenter = new FramePresenter((picture) => timed('draw', () => this.draw(picture)), events.paintScheduler);
    if (!PageDecoder.supported()) {
      events.status(sessionText('status.webCodecsMissing'));
      return;
    }
    this.decoder = new PageDecoder(
      {
        output: (frame) => timed('decoded', () => this.onFrame(frame)),
        failed: (message) => {
          this.announceAtPicture = true;
          events.status(sessionText('status.decoderError', { message }));
          events.decoderFailed(message);
        },
        refused: (message) => events.decoderFailed(message),
        backlog: (waiting, oldestWaitMs) => events.decoderBacklog(waiting, oldestWaitMs),
      },
      this.now,
    );
    events.status(sessionText('status.decoderReady'));
  }

  handleMessage(bytes: Uint8Array): void {
    if (this.receiving.videoArrived()) this.events.status(RECEIVING_FRAMES);
    const decoder = this.decoder;
    if (!decoder || bytes.length < VIDEO_HEADER_LENGTH) return;
    const message = parseVideoMessage(bytes);
    if (!message) return;
    this.metrics.videoReceived(message.headerFrameNumber);

    const timestamp = this.chunkTimestamp + CHUNK_TIMESTAMP_STEP;
    decoder.decode({ key: message.key, payload: message.payload, timestamp }, (queueSize) => {
      this.chunkTimestamp = timestamp;
      this.metrics.chunkQueued(timestamp, message.headerTimeUs, queueSize);
    });
  }

  /** A new connection begins: its first key chunk restarts the picture. */
  newStream(): void {
    this.metrics.metrics.streamStartsAtMs.push(this.now());
    this.receiving.newStream();
    this.decoder?.newStream();
  }

  /** Whether a decoded frame has been drawn: the canvas then has the picture's size. */
  get hasPicture(): boolean {
    return this.pictureShown;
  }

  /** Delta chunks the page dropped because its decoder had to start again at a key chunk. */
  get droppedBeforeKey(): number {
    return this.decoder?.droppedBeforeKey ?? 0;
  }

  close(): void {
    this.decoder?.close();
    this.presenter.close();
  }

  private onFrame(frame: VideoFrame): void {
    const agentStampUs = this.metrics.frameDecoded(frame.timestamp, wallClockMicros());
    this.events.frameDecoded();
    this.receiving.decoded();
    this.decodedFrames += 1;
    if (this.decodedFrames % 30 === 0) this.events.frameCount(this.decodedFrames);
    // The first picture is drawn at once: it is painted with whatever the page draws next, not
    // after the screen's other work of this moment (the first picture's status and size).
    this.presenter.present({ frame, agentStampUs, close: () => frame.close() }, !this.pictureShown);
    this.metrics.metrics.supersededFrames = this.presenter.superseded;
  }

  private draw({ frame, agentStampUs }: DecodedPicture): void {
    const canvas = this.events.videoCanvas();
    const context = canvas?.getContext('2d');
    if (!canvas || !context) {
      frame.close();
      return;
    }
    const resized =
      !this.pictureShown || frame.displayWidth !== canvas.width || frame.displayHeight !== canvas.height;
    if (resized) {
      canvas.width = frame.displayWidth;
      canvas.height = frame.displayHeight;
      const cursor = this.events.cursorCanvas();
      if (cursor) {
        cursor.width = frame.displayWidth;
        cursor.height = frame.displayHeight;
      }
      this.pictureShown = true;
      this.events.pictureSize(frame.displayWidth, frame.displayHeight);
    }
    context.drawImage(frame, 0, 0);
    frame.close();
    this.metrics.frameShown(agentStampUs, wallClockMicros());
    if (this.announceAtPicture) {
      this.announceAtPicture = false;
      this.events.status(RECEIVING_FRAMES);
    }
    this.events.frameDrawn(resized);
  }
}
