import type { KeyFrameReason } from '../../lib/api';
import { KeyFrameWait, WAIT_SHOWN_AFTER_MS } from '../../lib/session/keyFrameWait';
import { MetricsRecorder, wallClockMicros } from '../../lib/session/metrics';
import { CHUNK_TIMESTAMP_STEP, VIDEO_HEADER_LENGTH, parseVideoMessage } from '../../lib/session/video';
import { timed } from '../../lib/session/pageTime';
import { RECEIVING_FRAMES, ReceivingAnnouncement } from '../../lib/session/receivingAnnouncement';
import { sessionText, type SessionText } from '../../lib/session/sessionText';
import { FramePresenter, type PaintScheduler } from './framePresenter';
import { RecoveringDecoder } from './recoveringDecoder';

export { DECODER_CONFIG } from './recoveringDecoder';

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
  /** Asks the agent for a key frame (the backend limits how often one goes out). */
  requestKeyFrame(reason: KeyFrameReason): void;
  /**
   * The picture has waited WAIT_SHOWN_AFTER_MS for a key frame (true), or moves again after such a
   * wait (false).
   */
  waitingShown(waiting: boolean): void;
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
 * at the next key chunk; the last picture stays on the canvas meanwhile.
 */
export class VideoPipeline {
  readonly decoder: RecoveringDecoder | null = null;
  readonly metrics = new MetricsRecorder();
  private decodedFrames = 0;
  private pictureShown = false;
  private chunkTimestamp = 0;
  private readonly receiving = new ReceivingAnnouncement();
  // "Receiving frames" is said again at the first picture of a decoder that replaced a failed one.
  private announceAtPicture = false;
  private readonly presenter: FramePresenter<DecodedPicture>;
  private readonly now: () => number;
  readonly keyFrameWait: KeyFrameWait;
  private waitShownTimer: ReturnType<typeof setTimeout> | null = null;
  private waitShown = false;

  /** Sets "Decoder ready", or "WebCodecs not supported" when the web view has no decoder. */
  constructor(private readonly events: VideoPipelineEvents) {
    this.now = events.now ?? (() => performance.now());
    this.presenter = new FramePresenter((picture) => timed('draw', () => this.draw(picture)), events.paintScheduler);
    this.keyFrameWait = new KeyFrameWait((reason) => events.requestKeyFrame(reason));
    this.metrics.metrics.keyFrameWaitMs = this.keyFrameWait.durations;
    if (!RecoveringDecoder.supported()) {
      events.status(sessionText('status.webCodecsMissing'));
      return;
    }
    this.decoder = new RecoveringDecoder(
      {
        output: (frame) => timed('decoded', () => this.onFrame(frame)),
        failed: (message) => {
          this.announceAtPicture = true;
          events.status(sessionText('status.decoderError', { message }));
        },
        needKey: (reason) => this.needKey(reason),
        keyAccepted: (timestamp) => this.keyFrameWait.keyAccepted(timestamp),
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
    this.metrics.metrics.skippedChunks = decoder.gate.skippedChunks;
    this.metrics.metrics.flushes = decoder.gate.flushes;
    this.metrics.metrics.brokenChainChunks = decoder.gate.brokenChainChunks;
    this.metrics.metrics.decoderRestarts = decoder.restarts;
  }

  /** A new connection begins: its first key chunk restarts the picture. */
  newStream(): void {
    this.metrics.metrics.streamStartsAtMs.push(this.now());
    this.receiving.newStream();
    this.keyFrameWait.reset();
    this.showWait(false);
    this.decoder?.newStream();
  }

  /** Whether the agent answers key-frame requests (protocol version 2). */
  set keyFramesOnRequest(on: boolean) {
    if (this.decoder) this.decoder.gate.keyFramesOnRequest = on;
  }

  /** Times the picture stopped to wait for a key frame. */
  get waits(): number {
    return this.keyFrameWait.count;
  }

  /** Whether a decoded frame has been drawn: the canvas then has the picture's size. */
  get hasPicture(): boolean {
    return this.pictureShown;
  }

  /** Delta chunks the page's decoder gate dropped because the decoder had fallen behind. */
  get gateDropped(): number {
    return this.decoder?.gate.skippedChunks ?? 0;
  }

  close(): void {
    this.decoder?.close();
    this.presenter.close();
    if (this.waitShownTimer !== null) clearTimeout(this.waitShownTimer);
    this.waitShownTimer = null;
  }

  private needKey(reason: KeyFrameReason): void {
    const before = this.keyFrameWait.count;
    this.keyFrameWait.needKey(reason, this.now());
    this.metrics.metrics.keyFrameWaits = this.keyFrameWait.count;
    if (this.keyFrameWait.count === before || this.waitShownTimer !== null) return;
    // A wait began: said on screen only if it lasts.
    this.waitShownTimer = setTimeout(() => {
      this.waitShownTimer = null;
      if (this.keyFrameWait.waitedFor(this.now()) !== null) this.showWait(true);
    }, WAIT_SHOWN_AFTER_MS);
  }

  private showWait(waiting: boolean): void {
    if (!waiting && this.waitShownTimer !== null) {
      clearTimeout(this.waitShownTimer);
      this.waitShownTimer = null;
    }
    if (waiting === this.waitShown) return;
    this.waitShown = waiting;
    this.events.waitingShown(waiting);
  }

  private onFrame(frame: VideoFrame): void {
    if (this.keyFrameWait.pictureDecoded(frame.timestamp, this.now())) this.showWait(false);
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
