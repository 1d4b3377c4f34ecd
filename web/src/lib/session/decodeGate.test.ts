import { describe, expect, it } from 'vitest';

import { DecodeGate } from './decodeGate';

describe('DecodeGate', () => {
  it('decodes everything while the decoder keeps up', () => {
    const gate = new DecodeGate(6);
    expect([gate.decide(true, 0), gate.decide(false, 1), gate.decide(false, 5)]).toEqual(['decode', 'decode', 'decode']);
    expect(gate.skippedChunks).toBe(0);
  });

  it('drops delta chunks from the moment it falls far behind until the next key chunk', () => {
    const gate = new DecodeGate(6);
    const decisions = [
      gate.decide(false, 6),
      // The queue has drained, but the reference chain is broken: still skipped.
      gate.decide(false, 0),
      gate.decide(true, 0),
      gate.decide(false, 0),
    ];
    expect(decisions).toEqual(['skip', 'skip', 'decode', 'decode']);
    expect(gate.skippedChunks).toBe(2);
    expect(gate.isSkipping).toBe(false);
  });

  it('asks for a flush when a key chunk arrives while the backlog is still there', () => {
    const gate = new DecodeGate(6);
    expect(gate.decide(true, 9)).toBe('flush-then-decode');
    expect(gate.flushes).toBe(1);
    expect(gate.decide(false, 0)).toBe('decode');
  });
});

describe('DecodeGate after a lost reference', () => {
  it.each<{ name: string; steps: Array<[key: boolean, intact: boolean]>; decisions: string[] }>([
    {
      name: 'a broken chain drops deltas until the next key, even when later deltas look intact',
      steps: [[true, true], [false, true], [false, false], [false, true], [true, true], [false, true]],
      decisions: ['decode', 'decode', 'skip', 'skip', 'decode', 'decode'],
    },
    {
      name: 'a key chunk is decoded whatever came before it',
      steps: [[false, false], [true, false]],
      decisions: ['skip', 'decode'],
    },
  ])('$name', ({ steps, decisions }) => {
    const gate = new DecodeGate(6);
    expect(steps.map(([key, intact]) => gate.decide(key, 0, intact))).toEqual(decisions);
  });

  it('waits for a key chunk after awaitKey', () => {
    const gate = new DecodeGate(6);
    gate.decide(true, 0);
    gate.awaitKey();
    expect([gate.decide(false, 0), gate.decide(true, 0), gate.decide(false, 0)]).toEqual(['skip', 'decode', 'decode']);
  });
});

describe('DecodeGate with the age of the decoder queue', () => {
  it.each<{ name: string; onRequest: boolean; queue: number; oldestWaitMs: number; decision: string }>([
    { name: 'a burst after a busy page, just handed over', onRequest: true, queue: 45, oldestWaitMs: 0, decision: 'decode' },
    { name: 'a burst still being worked through', onRequest: true, queue: 20, oldestWaitMs: 300, decision: 'decode' },
    { name: 'a short queue that waited long', onRequest: true, queue: 3, oldestWaitMs: 2000, decision: 'decode' },
    { name: 'a decoder behind, key frames on request', onRequest: true, queue: 6, oldestWaitMs: 500, decision: 'skip' },
    { name: 'a decoder starting slowly, no requests', onRequest: false, queue: 22, oldestWaitMs: 1500, decision: 'decode' },
    { name: 'a decoder far behind, no requests', onRequest: false, queue: 60, oldestWaitMs: 2000, decision: 'skip' },
  ])('$name: $decision', ({ onRequest, queue, oldestWaitMs, decision }) => {
    const gate = new DecodeGate();
    gate.keyFramesOnRequest = onRequest;
    gate.decide(true, 0, true, 0);
    expect(gate.decide(false, queue, true, oldestWaitMs)).toBe(decision);
  });
});
