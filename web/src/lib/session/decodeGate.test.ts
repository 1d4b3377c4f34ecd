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
