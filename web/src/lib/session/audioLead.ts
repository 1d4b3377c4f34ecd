// How far ahead of the audio clock sound may be queued. Every stall in arrivals followed by a burst
// would otherwise add its length to the delay against the picture for good. When a new buffer would
// take the queue past the cap, the oldest buffers that have not started playing are dropped and the
// rest moves up to play back to back, so what is heard stays the newest sound.

/** About 150 ms: enough to ride out the jitter of 20 ms messages, short enough to stay in sync. */
export const AUDIO_LEAD_CAP_S = 0.15;

export interface ScheduledAudio {
  id: number;
  start: number;
  duration: number;
}

export interface LeadPlan {
  /** When the new buffer starts. */
  start: number;
  /** Queued buffers that must not play. */
  dropped: number[];
  /** Queued buffers that must play at a new start (back to back after what is playing). */
  moved: ScheduledAudio[];
}

/** The audio queue on a clock in seconds; ids are the caller's. */
export class AudioLead {
  private queue: ScheduledAudio[] = [];

  constructor(private readonly cap = AUDIO_LEAD_CAP_S) {}

  add(id: number, now: number, duration: number): LeadPlan {
    this.queue = this.queue.filter((entry) => entry.start + entry.duration > now);
    const playing = this.queue.filter((entry) => entry.start <= now);
    const waiting = this.queue.filter((entry) => entry.start > now);
    const base = Math.max(now, ...playing.map((entry) => entry.start + entry.duration));

    const lastEnd = (list: ScheduledAudio[]) =>
      list.length ? list[list.length - 1].start + list[list.length - 1].duration : base;
    if (lastEnd(waiting) + duration - now <= this.cap + 1e-9) {
      const start = lastEnd(waiting);
      this.queue.push({ id, start, duration });
      return { start, dropped: [], moved: [] };
    }

    // Keep the newest waiting buffers that fit before the new one; drop the older ones.
    const dropped: number[] = [];
    let room = this.cap - (base - now) - duration;
    const kept: ScheduledAudio[] = [];
    for (let i = waiting.length - 1; i >= 0; i--) {
      if (waiting[i].duration <= room + 1e-9) {
        kept.unshift(waiting[i]);
        room -= waiting[i].duration;
      } else {
        // Everything older goes as well, so the kept sound stays continuous.
        for (let j = i; j >= 0; j--) dropped.unshift(waiting[j].id);
        break;
      }
    }
    const moved: ScheduledAudio[] = [];
    let next = base;
    for (const entry of kept) {
      if (entry.start !== next) moved.push({ ...entry, start: next });
      entry.start = next;
      next += entry.duration;
    }
    this.queue = [...playing, ...kept, { id, start: next, duration }];
    return { start: next, dropped, moved };
  }

  /** Seconds of sound queued beyond `now`. */
  leadAt(now: number): number {
    const ends = this.queue.map((entry) => entry.start + entry.duration);
    return Math.max(0, Math.max(now, ...ends) - now);
  }

  clear(): void {
    this.queue = [];
  }
}
