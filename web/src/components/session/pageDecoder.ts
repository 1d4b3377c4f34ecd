import { declareNoReordering } from '../../lib/session/spsReordering';
import { DECODER_CONFIG } from './decoderConfig';
import { takeSpareDecoder } from './decoderWarmUp';

/** At most one backlog report this often (and never two waiting for their answer). */
export const BACKLOG_REPORT_EVERY_MS = 100;

export interface PageDecoderEvents {
  output(frame: VideoFrame): void;
  /** The decoder failed and is gone; a fresh one starts at the next key chunk. */
  failed(message: string): void;
  /** decode() refused a chunk; the decoder, emptied, starts again at the next key chunk. */
  refused(message: string): void;
  /**
   * How many chunks wait in the decoder and how long the oldest of them has waited, ms. Resolves
   * true when the backend judges the decoder behind: it then hands on no delta until the next key
   * frame, and the decoder is emptied at once.
   */
  backlog(waiting: number, oldestWaitMs: number): Promise<boolean>;
}

export interface ChunkToDecode {
  key: boolean;
  payload: Uint8Array;
  timestamp: number;
}

/**
 * The page's WebCodecs VideoDecoder. Which chunks reach it is the backend's decision; what is
 * left here is what the browser's decoder itself requires: a decoder that is new, emptied (reset)
 * or failed starts only at a key chunk, so deltas before that are dropped here rather than thrown
 * at it. A failed or closed decoder is replaced at the next key chunk. Its backlog is reported,
 * and emptied at once when the answer says it is behind.
 */
export class PageDecoder {
  private decoder: VideoDecoder | null = null;
  private needsKey = true;
  private decodersMade = 0;
  // When each chunk still in the decoder was handed to it, by timestamp, oldest first.
  private readonly pendingSince = new Map<number, number>();
  // Counts the times the decoder was emptied or replaced: a backlog answer about an older one is late.
  private generation = 0;
  private reporting = false;
  private reportedAt = -Infinity;
  /** Delta chunks dropped because the decoder had to start again at a key chunk. */
  droppedBeforeKey = 0;

  constructor(
    private readonly events: PageDecoderEvents,
    private readonly now: () => number = () => performance.now(),
  ) {
    this.decoder = this.create();
  }

  /** Whether the web view offers a decoder at all. */
  static supported(): boolean {
    return typeof VideoDecoder !== 'undefined';
  }

  /** Hands the chunk to the decoder, or drops it (a delta while the decoder needs a key chunk). Returns whether it was handed on. */
  decode(chunk: ChunkToDecode, beforeDecode: (queueSize: number) => void = () => {}): boolean {
    if (this.decoder === null || this.decoder.state === 'closed') {
      if (!chunk.key) return this.dropDelta();
      this.decoder = this.create();
    }
    if (this.needsKey && !chunk.key) return this.dropDelta();
    const decoder = this.decoder;
    const queued = decoder.decodeQueueSize;
    beforeDecode(queued);
    try {
      decoder.decode(
        new EncodedVideoChunk({
          type: chunk.key ? 'key' : 'delta',
          timestamp: chunk.timestamp,
          // Key chunks carry the SPS; it must tell the decoder not to hold pictures back.
          data: chunk.key ? declareNoReordering(chunk.payload) : chunk.payload,
        }),
      );
    } catch (error) {
      console.error('Decode error:', error);
      // What the decoder holds may now lack this picture: it starts again, empty, at a key chunk.
      this.empty();
      this.events.refused(messageOf(error));
      return false;
    }
    this.needsKey = false;
    this.pendingSince.set(chunk.timestamp, this.now());
    if (queued > 0) this.reportBacklog(decoder);
    return true;
  }

  /** A new connection: what the decoder holds is of the old stream; the new one starts at its key chunk. */
  newStream(): void {
    this.empty();
  }

  close(): void {
    const decoder = this.decoder;
    this.decoder = null;
    this.generation += 1;
    if (decoder && decoder.state !== 'closed') decoder.close();
  }

  private dropDelta(): false {
    this.droppedBeforeKey += 1;
    return false;
  }

  /** Drops what the decoder has not got to; it takes a key chunk next. */
  private empty(): void {
    this.generation += 1;
    this.needsKey = true;
    this.pendingSince.clear();
    const decoder = this.decoder;
    if (decoder?.state === 'configured') {
      decoder.reset();
      decoder.configure(DECODER_CONFIG);
    }
  }

  private reportBacklog(decoder: VideoDecoder): void {
    const now = this.now();
    if (this.reporting || now - this.reportedAt < BACKLOG_REPORT_EVERY_MS) return;
    this.reporting = true;
    this.reportedAt = now;
    const generation = this.generation;
    this.events
      .backlog(decoder.decodeQueueSize, this.oldestWaitMs(now))
      .then(
        (behind) => {
          if (behind && generation === this.generation) this.empty();
        },
        (error) => console.error('Decoder backlog report error:', error),
      )
      .finally(() => {
        this.reporting = false;
      });
  }

  private oldestWaitMs(now: number): number {
    for (const since of this.pendingSince.values()) return Math.max(0, now - since);
    return 0;
  }

  private create(): VideoDecoder {
    this.generation += 1;
    this.needsKey = true;
    this.pendingSince.clear();
    // The handlers name it; it is set below, before any of them can run.
    let decoder: VideoDecoder;
    const init: VideoDecoderInit = {
      output: (frame) => {
        if (decoder !== this.decoder) {
          frame.close();
          return;
        }
        // Chunks the decoder skipped or dropped before this picture are no longer waiting.
        for (const timestamp of this.pendingSince.keys()) {
          if (timestamp > frame.timestamp) break;
          this.pendingSince.delete(timestamp);
        }
        this.events.output(frame);
      },
      error: (error) => {
        console.error('Decoder error:', error);
        if (decoder !== this.decoder) return;
        // The failed decoder is closed; the next key chunk gets a fresh one.
        this.generation += 1;
        this.needsKey = true;
        this.pendingSince.clear();
        this.events.failed(error.message);
      },
    };
    // The first decoder of a showing takes the one made ready while the machine list was shown.
    const spare = this.decodersMade++ === 0 ? takeSpareDecoder(init) : null;
    if (spare) return (decoder = spare);
    decoder = new VideoDecoder(init);
    decoder.configure(DECODER_CONFIG);
    return decoder;
  }
}

/** The text of what decode() threw (a DOMException, usually). */
function messageOf(error: unknown): string {
  const message = (error as { message?: unknown } | null)?.message;
  return typeof message === 'string' ? message : String(error);
}
