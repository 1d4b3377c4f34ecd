import { AudioLead } from '../../lib/session/audioLead';
import { parseAudioMessage } from '../../lib/session/audio';

export const AUDIO_CONTEXT_SAMPLE_RATE = 48000;

/**
 * Plays PCM audio messages back to back on one 48 kHz AudioContext, through one gain node that
 * mutes at once and sets the volume.
 *
 * A context the web view keeps suspended (no user gesture yet, no sound device) has a clock that
 * stands still; buffers scheduled on it would pile up and play late, all at once, when it
 * resumes. So audio is dropped, not queued, until the context runs; the screen shows "Click to
 * enable sound" meanwhile and the first press or key on the page asks it to resume. How far ahead
 * sound is queued is capped (AudioLead), so a stall never leaves the sound behind the picture.
 */
export class AudioPlayer {
  private context: AudioContext | null = null;
  private gain: GainNode | null = null;
  private opened = false;
  private readonly lead = new AudioLead();
  private readonly sources = new Map<number, { source: AudioBufferSourceNode; buffer: AudioBuffer }>();
  private nextId = 0;
  private mutedNow = false;
  private volumeNow = 1;

  /**
   * `onSuspended` hears whether the context waits for a user gesture, now and on every change.
   * With `openNow` off the context is made only by open(): until then messages are dropped, and
   * the volume and mute set meanwhile apply from then on.
   */
  constructor(
    private readonly onSuspended: (suspended: boolean) => void = () => {},
    openNow = true,
  ) {
    if (openNow) this.open();
  }

  /** Makes the context (once); a web view without sound leaves the player silent. */
  open(): void {
    if (this.opened) return;
    this.opened = true;
    try {
      const context = new AudioContext({ sampleRate: AUDIO_CONTEXT_SAMPLE_RATE });
      this.gain = context.createGain();
      this.gain.connect(context.destination);
      context.addEventListener('statechange', () => this.onSuspended(context.state === 'suspended'));
      this.context = context;
      this.applyGain();
      this.onSuspended(context.state === 'suspended');
    } catch (error) {
      console.error('Audio error:', error);
    }
  }

  get muted(): boolean {
    return this.mutedNow;
  }

  /** Silences what is already queued at once; new messages are dropped while muted. */
  set muted(on: boolean) {
    this.mutedNow = on;
    this.applyGain();
  }

  /** 0 to 1. */
  set volume(value: number) {
    this.volumeNow = Math.min(1, Math.max(0, value));
    this.applyGain();
  }

  /** Throws when the audio facility refuses the buffer (for example 0 channels). */
  play(bytes: Uint8Array): void {
    if (this.mutedNow || !this.context || !this.gain) return;
    const message = parseAudioMessage(bytes);
    if (!message) return;
    const buffer = this.context.createBuffer(message.channels, message.frames, message.sampleRate);
    message.channelData.forEach((samples, channel) => buffer.copyToChannel(samples as Float32Array<ArrayBuffer>, channel));
    if (this.context.state !== 'running') return;

    const id = this.nextId++;
    const plan = this.lead.add(id, this.context.currentTime, buffer.duration);
    for (const dropped of plan.dropped) {
      this.sources.get(dropped)?.source.stop();
      this.sources.delete(dropped);
    }
    for (const moved of plan.moved) {
      const entry = this.sources.get(moved.id);
      if (!entry) continue;
      entry.source.stop();
      this.sources.set(moved.id, { source: this.startSource(moved.id, entry.buffer, moved.start), buffer: entry.buffer });
    }
    this.sources.set(id, { source: this.startSource(id, buffer, plan.start), buffer });
  }

  resume(): void {
    if (this.context?.state === 'suspended') this.context.resume().catch(() => {});
  }

  close(): void {
    this.opened = true; // nothing opens after the close
    this.lead.clear();
    this.sources.clear();
    if (this.context && this.context.state !== 'closed') this.context.close().catch(() => {});
  }

  private startSource(id: number, buffer: AudioBuffer, start: number): AudioBufferSourceNode {
    const source = this.context!.createBufferSource();
    source.buffer = buffer;
    source.connect(this.gain!);
    source.onended = () => {
      if (this.sources.get(id)?.source === source) this.sources.delete(id);
    };
    source.start(start);
    return source;
  }

  private applyGain(): void {
    if (!this.context || !this.gain) return;
    const value = this.mutedNow ? 0 : this.volumeNow;
    this.gain.gain.cancelScheduledValues(this.context.currentTime);
    this.gain.gain.setValueAtTime(value, this.context.currentTime);
  }
}
