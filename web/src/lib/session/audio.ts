// Audio message (type 0x02): type, sample rate u32, channels u16, interleaved f32 samples.

export const AUDIO_HEADER_LENGTH = 7;

export interface AudioMessage {
  sampleRate: number;
  channels: number;
  /** Buffer length: (length − 7) ÷ 4 ÷ channels rounded down (may be 0 for a partial frame). */
  frames: number;
  /** Samples of each channel, de-interleaved. */
  channelData: Float32Array[];
}

/**
 * Null for a message that is dropped silently: shorter than 7 bytes, or a non-zero
 * channel count with no samples. A channel count of 0, or less than one whole frame,
 * is handed on as is so that the audio facility's buffer creation refuses it.
 */
export function parseAudioMessage(bytes: Uint8Array): AudioMessage | null {
  if (bytes.length < AUDIO_HEADER_LENGTH) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const sampleRate = view.getUint32(1, true);
  const channels = view.getUint16(5, true);
  if (channels === 0) return { sampleRate, channels, frames: 0, channelData: [] };
  const framesReal = (bytes.length - AUDIO_HEADER_LENGTH) / 4 / channels;
  if (framesReal <= 0) return null;
  const frames = Math.floor(framesReal);
  const channelData: Float32Array[] = [];
  for (let c = 0; c < channels; c++) {
    const data = new Float32Array(frames);
    for (let i = 0; i < frames; i++) {
      data[i] = view.getFloat32(AUDIO_HEADER_LENGTH + (i * channels + c) * 4, true);
    }
    channelData.push(data);
  }
  return { sampleRate, channels, frames, channelData };
}
