import { DecodeGate } from '../../lib/session/decodeGate';
import { ReferenceChain } from '../../lib/session/referenceChain';
import { declareNoReordering } from '../../lib/session/spsReordering';

export const DECODER_CONFIG: VideoDecoderConfig = { codec: 'avc1.42001f', optimizeForLatency: true };

export interface RecoveringDecoderEvents {
  output(frame: VideoFrame): void;
  /** The decoder failed; a fresh one takes over at the next key chunk. */
  failed(message: string): void;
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
  /** Fresh decoders made after a failure. */
  restarts = 0;

  constructor(private readonly events: RecoveringDecoderEvents) {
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
    const intact = this.chain.check(chunk.payload) !== 'broken';
    if (this.decoder === null || this.decoder.state === 'closed') {
      if (!chunk.key) {
        this.gate.awaitKey();
        this.gate.skippedChunks += 1;
        return false;
      }
      this.decoder = this.create();
      this.restarts += 1;
    }
    const decoder = this.decoder;
    const decision = this.gate.decide(chunk.key, decoder.decodeQueueSize, intact);
    if (decision === 'skip') return false;
    if (decision === 'flush-then-decode') {
      // Drops the backlog the decoder has not got to; the key chunk needs none of it.
      decoder.reset();
      decoder.configure(DECODER_CONFIG);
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
      this.gate.awaitKey();
      return false;
    }
    return true;
  }

  /** A new connection: nothing of the old stream is a reference for the new one. */
  newStream(): void {
    this.chain.reset();
    this.gate.awaitKey();
    if (this.decoder?.state === 'configured') {
      this.decoder.reset();
      this.decoder.configure(DECODER_CONFIG);
    }
  }

  close(): void {
    const decoder = this.decoder;
    this.decoder = null;
    if (decoder && decoder.state !== 'closed') decoder.close();
  }

  private create(): VideoDecoder {
    const decoder: VideoDecoder = new VideoDecoder({
      output: (frame) => {
        if (decoder === this.decoder) this.events.output(frame);
        else frame.close();
      },
      error: (error) => {
        console.error('Decoder error:', error);
        if (decoder !== this.decoder) return;
        // The failed decoder is closed; the next key chunk gets a fresh one.
        this.gate.awaitKey();
        this.chain.reset();
        this.events.failed(error.message);
      },
    });
    decoder.configure(DECODER_CONFIG);
    return decoder;
  }
}
