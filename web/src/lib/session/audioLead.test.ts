import { describe, expect, it } from 'vitest';

import { AUDIO_LEAD_CAP_S, AudioLead } from './audioLead';

const MESSAGE_S = 0.02; // the demo agent's 20 ms messages

describe('AudioLead', () => {
  it('plays buffers that arrive in time back to back and drops none', () => {
    const lead = new AudioLead();
    let expectedStart = 1;
    for (let i = 0; i < 200; i++) {
      const plan = lead.add(i, 1 + i * MESSAGE_S, MESSAGE_S);
      expect(plan.start).toBeCloseTo(expectedStart, 9);
      expect(plan.dropped).toEqual([]);
      expect(plan.moved).toEqual([]);
      expectedStart = plan.start + MESSAGE_S;
    }
  });

  it('never lets a burst take the queue past the cap, keeping the newest sound', () => {
    const lead = new AudioLead();
    const alive = new Map<number, number>(); // id → start
    // A two-second stall, then all 100 messages at once, then live again.
    const arrivals: number[] = [...Array(100).keys()].map(() => 2.0).concat([2.02, 2.04, 2.06]);
    arrivals.forEach((now, id) => {
      const plan = lead.add(id, now, MESSAGE_S);
      plan.dropped.forEach((gone) => alive.delete(gone));
      plan.moved.forEach((entry) => alive.set(entry.id, entry.start));
      alive.set(id, plan.start);
      expect(lead.leadAt(now)).toBeLessThanOrEqual(AUDIO_LEAD_CAP_S + 1e-9);
      const ends = [...alive.values()].map((start) => start + MESSAGE_S);
      expect(Math.max(...ends) - now).toBeLessThanOrEqual(AUDIO_LEAD_CAP_S + 1e-9);
    });
    // What is left of the burst is the message that started at once and the newest ones, back to
    // back without gaps or overlaps.
    const left = [...alive.keys()].filter((id) => id < 100).sort((a, b) => a - b);
    expect(left[0]).toBe(0);
    expect(left.slice(1)).toEqual([...Array(left.length - 1).keys()].map((i) => 100 - left.length + 1 + i));
    expect(left.length).toBeGreaterThanOrEqual(5);
    const starts = [...alive.entries()].sort((a, b) => a[0] - b[0]).map(([, start]) => start);
    starts.slice(1).forEach((start, i) => expect(start - starts[i]).toBeCloseTo(MESSAGE_S, 9));
  });

  it('keeps a buffer longer than the cap rather than dropping the newest sound', () => {
    const lead = new AudioLead();
    lead.add(1, 0, 0.1); // playing
    lead.add(2, 0, 0.04); // waiting
    const plan = lead.add(3, 0, 0.4);
    expect(plan.dropped).toEqual([2]);
    expect(plan.start).toBeCloseTo(0.1, 9);
  });

  it('never moves a buffer that is already playing', () => {
    const lead = new AudioLead();
    lead.add(1, 0, 0.1); // plays 0 .. 0.1
    for (let id = 2; id < 12; id++) lead.add(id, 0.05, MESSAGE_S);
    const plan = lead.add(12, 0.05, MESSAGE_S);
    expect(plan.dropped).not.toContain(1);
    expect(plan.moved.map((entry) => entry.id)).not.toContain(1);
    expect(plan.start).toBeGreaterThanOrEqual(0.1 - 1e-9);
    expect(lead.leadAt(0.05)).toBeLessThanOrEqual(AUDIO_LEAD_CAP_S + 1e-9);
  });
});
