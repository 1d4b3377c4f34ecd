import { parseAudioMessage } from '../../lib/session/audio';

export const AUDIO_CONTEXT_SAMPLE_RATE = 48000;

/**
 * Plays PCM audio messages back to back on one 48 kHz AudioContext.
 *
 * A context the web view keeps suspended (no user gesture yet, no sound device) has a
 * clock that stands still; buffers scheduled on it would pile up and play late, all at
 * once, when it resumes. So audio is dropped, not queued, until the context runs, and the
 * first press or key on the page asks it to resume.
 */
export class AudioPlayer {
  private readonly context: AudioContext | null;
  private nextStart = 0;
  muted = false;

  constructor() {
    let context: AudioContext | null = null;
    try {
      context = new AudioContext({ sampleRate: AUDIO_CONTEXT_SAMPLE_RATE });
      this.nextStart = context.currentTime;
    } catch (error) {
      console.error('Audio error:', error);
    }
    this.context = context;
  }

  /** Throws when the audio facility refuses the buffer (for example 0 channels). */
  play(bytes: Uint8Array): void {
    if (this.muted || !this.context) return;
    const message = parseAudioMessage(bytes);
    if (!message) return;
    const buffer = this.context.createBuffer(message.channels, message.frames, message.sampleRate);
    message.channelData.forEach((samples, channel) => buffer.copyToChannel(samples as Float32Array<ArrayBuffer>, channel));
    if (this.context.state !== 'running') return;
    const source = this.context.createBufferSource();
    source.buffer = buffer;
    source.connect(this.context.destination);
    const start = Math.max(this.context.currentTime, this.nextStart);
    source.start(start);
    this.nextStart = start + buffer.duration;
  }

  resume(): void {
    if (this.context?.state === 'suspended') this.context.resume().catch(() => {});
  }

  close(): void {
    if (this.context && this.context.state !== 'closed') this.context.close().catch(() => {});
  }
}
