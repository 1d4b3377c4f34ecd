import { DecodeGate } from '../../lib/session/decodeGate';
import { MetricsRecorder, wallClockMicros } from '../../lib/session/metrics';
import { declareNoReordering } from '../../lib/session/spsReordering';
import { CHUNK_TIMESTAMP_STEP, VIDEO_HEADER_LENGTH, parseVideoMessage } from '../../lib/session/video';

export const DECODER_CONFIG: VideoDecoderConfig = { codec: 'avc1.42001f', optimizeForLatency: true };

export interface VideoPipelineEvents {
  videoCanvas(): HTMLCanvasElement | null;
  cursorCanvas(): HTMLCanvasElement | null;
  /** After each drawn frame (the cursor is redrawn on top). */
  frameDrawn(): void;
  status(text: string): void;
  /** Every 30th decoded frame. */
  frameCount(count: number): void;
  /** Each decoded frame, after it was drawn (the frame-rate figure counts these). */
  frameDecoded(): void;
  /** The first decoded frame and every later one of another size. */
  pictureSize(width: number, height: number): void;
}

/**
 * One VideoDecoder for H.264 Annex B access units, each decoded frame drawn once at its own
 * size onto the video canvas (CSS scales the canvas to the window).
 */
export class VideoPipeline {
  readonly decoder: VideoDecoder | null = null;
  readonly metrics = new MetricsRecorder();
  private readonly gate = new DecodeGate();
  private decodedFrames = 0;
  private pictureShown = false;
  private chunkTimestamp = 0;

  /** Sets "Decoder ready", or "WebCodecs not supported" when the web view has no decoder. */
  constructor(private readonly events: VideoPipelineEvents) {
    if (typeof VideoDecoder === 'undefined') {
      events.status('WebCodecs not supported');
      return;
    }
    this.decoder = new VideoDecoder({
      output: (frame) => this.onFrame(frame),
      error: (error) => {
        console.error('Decoder error:', error);
        events.status(`Decoder error: ${error.message}`);
      },
    });
    this.decoder.configure(DECODER_CONFIG);
    events.status('Decoder ready');
  }

  handleMessage(bytes: Uint8Array): void {
    if (this.decodedFrames === 0) this.events.status('Receiving frames');
    const decoder = this.decoder;
    if (!decoder || decoder.state === 'closed' || bytes.length < VIDEO_HEADER_LENGTH) return;
    const message = parseVideoMessage(bytes);
    if (!message) return;
    this.metrics.videoReceived(message.headerFrameNumber);

    const decision = this.gate.decide(message.key, decoder.decodeQueueSize);
    this.metrics.metrics.skippedChunks = this.gate.skippedChunks;
    this.metrics.metrics.flushes = this.gate.flushes;
    if (decision === 'skip') return;
    if (decision === 'flush-then-decode') {
      // Drops the backlog the decoder has not got to; the key chunk needs none of it.
      decoder.reset();
      decoder.configure(DECODER_CONFIG);
    }

    this.chunkTimestamp += CHUNK_TIMESTAMP_STEP;
    this.metrics.chunkQueued(this.chunkTimestamp, message.headerTimeUs, decoder.decodeQueueSize);
    try {
      decoder.decode(
        new EncodedVideoChunk({
          type: message.key ? 'key' : 'delta',
          timestamp: this.chunkTimestamp,
          // Key chunks carry the SPS; it must tell the decoder not to hold pictures back.
          data: message.key ? declareNoReordering(message.payload) : message.payload,
        }),
      );
    } catch (error) {
      console.error('Decode error:', error);
    }
  }

  /** Whether a decoded frame has been drawn: the canvas then has the picture's size. */
  get hasPicture(): boolean {
    return this.pictureShown;
  }

  /** Delta chunks the page's decoder gate dropped because the decoder had fallen behind. */
  get gateDropped(): number {
    return this.gate.skippedChunks;
  }

  close(): void {
    if (this.decoder && this.decoder.state !== 'closed') this.decoder.close();
  }

  private onFrame(frame: VideoFrame): void {
    const canvas = this.events.videoCanvas();
    const context = canvas?.getContext('2d');
    if (!canvas || !context) {
      frame.close();
      return;
    }
    this.metrics.frameDecoded(frame.timestamp, wallClockMicros());
    if (!this.pictureShown || frame.displayWidth !== canvas.width || frame.displayHeight !== canvas.height) {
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
    this.events.frameDrawn();
    this.events.frameDecoded();
    this.decodedFrames += 1;
    if (this.decodedFrames % 30 === 0) this.events.frameCount(this.decodedFrames);
  }
}
