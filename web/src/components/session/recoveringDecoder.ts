import type { KeyFrameReason } from '../../lib/api';
import { DecodeGate } from '../../lib/session/decodeGate';
import { ReferenceChain } from '../../lib/session/referenceChain';
import { declareNoReordering } from '../../lib/session/spsReordering';
import { DECODER_CONFIG } from './decoderConfig';
import { takeSpareDecoder } from './decoderWarmUp';

export { DECODER_CONFIG } from './decoderConfig';

export interface RecoveringDecoderEvents {
  output(frame: VideoFrame): void;
  /** The decoder failed; a fresh one takes over at the next key chunk. */
  failed(message: string): void;
  /**
   * The picture cannot go on until a key chunk: a chunk was dropped (or the decoder failed) for
   * this reason. Called for every such chunk; the caller decides when to ask the agent.
   */
  needKey(reason: KeyFrameReason): void;
  /** A key chunk went to the decoder: its picture ends any wait for one. */
  keyAccepted(timestamp: number): void;
}

export interface ChunkToDecode {
  key: boolean;
  payload: Uint8Array;
  timestamp: number;
}

/**
 * A WebCodecs VideoDecoder that never stays dead: when it fails or is closed under us, a fresh one
 * is configured at the next key chunk. Delta chunks go to it only while their reference chain is
 * whole (see DecodeGate and ReferenceChain): after a lost picture, a new decoder or a new
 * connection, the picture restarts at the next key chunk instead of decoding garbage.
 */
export class RecoveringDecoder {
  readonly gate = new DecodeGate();
  private readonly chain = new ReferenceChain();
  private decoder: VideoDecoder | null = null;
  /** Why deltas are dropped while the gate waits for a key chunk it was told to wait for. */
  private awaitReason: KeyFrameReason = 'start';
  // When each chunk still in the decoder was handed to it, by timestamp, oldest first.
  private readonly pendingSince = new Map<number, number>();
  /** Fresh decoders made after a failure. */
  restarts = 0;

  constructor(
    private readonly events: RecoveringDecoderEvents,
    private readonly now: () => number = () => performance.now(),
  ) {
    this.decoder = this.create();
    this.gate.awaitKey();
  }

  /** Whether the web view offers a decoder at all. */
  static supported(): boolean {
    return typeof VideoDecoder !== 'undefined';
  }

  get decodeQueueSize(): number {
    return this.decoder?.state === 'configured' ? this.decoder.decodeQueueSize : 0;
  }

  /**
   * Hands the chunk to the decoder, or drops it (chain broken, decoder far behind, no decoder
   * until the next key chunk). Returns whether it was handed on.
   */
  decode(chunk: ChunkToDecode, beforeDecode: (queueSize: number) => void = () => {}): boolean {
    const verdict = this.chain.check(chunk.payload);
    if (this.decoder === null || this.decoder.state === 'closed') {
      if (!chunk.key) {
        this.awaitKey('decoder');
        this.gate.skippedChunks += 1;
        this.events.needKey('decoder');
        return false;
      }
      this.decoder = this.create();
      this.restarts += 1;
    }
    const decoder = this.decoder;
    const oldestWaitMs = this.oldestWaitMs();
    const wasSkipping = this.gate.isSkipping;
    const behind = this.gate.isBehind(decoder.decodeQueueSize, oldestWaitMs);
    const decision = this.gate.decide(chunk.key, decoder.decodeQueueSize, verdict !== 'broken', oldestWaitMs);
    if (decision === 'skip') {
      // A wait already under way keeps the reason it began with.
      if (!wasSkipping) this.awaitReason = verdict === 'broken' ? (this.chain.brokenBySize ? 'size' : 'gap') : behind ? 'decoder' : this.awaitReason;
      this.events.needKey(this.awaitReason);
      return false;
    }
    if (decision === 'flush-then-decode') {
      // Drops the backlog the decoder has not got to; the key chunk needs none of it.
      decoder.reset();
      decoder.configure(DECODER_CONFIG);
      this.pendingSince.clear();
    }
    beforeDecode(decoder.decodeQueueSize);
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
      // What the decoder holds may now lack this picture: start again at a key chunk.
      this.awaitKey('decoder');
      this.events.needKey('decoder');
      return false;
    }
    this.pendingSince.set(chunk.timestamp, this.now());
    if (chunk.key) this.events.keyAccepted(chunk.timestamp);
    return true;
  }

  /** A new connection: nothing of the old stream is a reference for the new one. */
  newStream(): void {
    this.chain.reset();
    this.awaitKey('start');
    if (this.decoder?.state === 'configured') {
      this.decoder.reset();
      this.decoder.configure(DECODER_CONFIG);
      this.pendingSince.clear();
    }
  }

  close(): void {
    const decoder = this.decoder;
    this.decoder = null;
    if (decoder && decoder.state !== 'closed') decoder.close();
  }

  private awaitKey(reason: KeyFrameReason): void {
    this.awaitReason = reason;
    this.gate.awaitKey();
  }

  private oldestWaitMs(): number {
    for (const since of this.pendingSince.values()) return this.now() - since;
    return 0;
  }

  private create(): VideoDecoder {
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
        this.awaitKey('decoder');
        this.chain.reset();
        this.pendingSince.clear();
        this.events.failed(error.message);
        this.events.needKey('decoder');
      },
    };
    // The first decoder of a showing takes the one made ready while the machine list was shown.
    const spare = this.restarts === 0 ? takeSpareDecoder(init) : null;
    if (spare) return (decoder = spare);
    decoder = new VideoDecoder(init);
    decoder.configure(DECODER_CONFIG);
    return decoder;
  }
}
