// The web view's H.264 decoder is slow to start the first time: the page's first decoder loads and
// sets up the media framework's decoder (0.14-0.21 s in the window here). While the machine list is
// shown, one decoder is made ready ahead (configured, and one tiny picture decoded through it); the
// first session screen then takes it instead of making its own, and that cost is off the click →
// first picture path.

import { DECODER_CONFIG } from './decoderConfig';

// A black 64x64 key frame (Baseline, level 3.1: SPS, PPS, IDR), 61 bytes.
const KEY_FRAME_64X64 = 'AAAAAWdCwB/ZBCbARAAAAwAEAAADAMg8YMkgAAAAAWjLg8sgAAABZYiECvJigACnvJycnXXXXXXXXXXXXg==';
// The warm-up picture's timestamp: its frame is closed unseen, even when it comes after the
// decoder was taken.
const WARM_UP_TIMESTAMP = -1;

interface Spare {
  decoder: VideoDecoder;
  handlers: VideoDecoderInit;
}
let spare: Spare | null = null;
let prepared = false;

/**
 * Makes a decoder ready for the page's first session, unless the web view has none. Only once:
 * later sessions find the framework loaded, and a fresh decoder's first picture comes sooner
 * than that of one made ready at the warm-up picture's size (it must start again at the stream's).
 */
export function prepareSpareDecoder(): void {
  if (prepared || typeof VideoDecoder === 'undefined') return;
  prepared = true;
  const handlers: VideoDecoderInit = { output: (frame) => frame.close(), error: () => {} };
  try {
    const decoder = new VideoDecoder({
      output: (frame) => (frame.timestamp === WARM_UP_TIMESTAMP ? frame.close() : handlers.output(frame)),
      error: (error) => handlers.error(error),
    });
    decoder.configure(DECODER_CONFIG);
    const data = Uint8Array.from(atob(KEY_FRAME_64X64), (c) => c.charCodeAt(0));
    decoder.decode(new EncodedVideoChunk({ type: 'key', timestamp: WARM_UP_TIMESTAMP, data }));
    spare = { decoder, handlers };
  } catch (error) {
    // Only a head start: the session screen makes its own decoder and reports its failures.
    console.warn('Decoder warm-up failed:', error);
  }
}

/**
 * The ready decoder, configured with DECODER_CONFIG, from now on delivering to `init`; null when
 * none is ready (the caller makes its own).
 */
export function takeSpareDecoder(init: VideoDecoderInit): VideoDecoder | null {
  const taken = spare;
  spare = null;
  if (taken === null || taken.decoder.state !== 'configured') return null;
  taken.handlers.output = init.output;
  taken.handlers.error = init.error;
  return taken.decoder;
}

/** The window draws the picture: the ready decoder will not be taken, so it gives its resources back. */
export function dropSpareDecoder(): void {
  const dropped = spare;
  spare = null;
  if (dropped && dropped.decoder.state !== 'closed') dropped.decoder.close();
}
