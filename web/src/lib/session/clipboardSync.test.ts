import { describe, expect, it } from 'vitest';

import { ClipboardSync, type ClipboardSyncDeps } from './clipboardSync';

// A local clipboard and a remote side whose text waits in the backend until taken.
function fakeSides(local: string) {
  const calls: string[] = [];
  const sides = { local, waitingRemote: null as string | null, pushed: [] as string[] };
  const deps: ClipboardSyncDeps = {
    readLocal: async () => (calls.push('read'), sides.local),
    writeLocal: async (text) => void (calls.push('write'), (sides.local = text)),
    push: async (text) => (calls.push('push'), sides.pushed.push(text), null),
    takeRemote: async () => {
      calls.push('take');
      const text = sides.waitingRemote;
      sides.waitingRemote = null;
      return text;
    },
  };
  return { sides, calls, sync: new ClipboardSync(deps), deps };
}

describe('ClipboardSync', () => {
  it('pushes the local text when no remote text came since the last push', async () => {
    const { sides, sync } = fakeSides('mine');
    expect(await sync.press()).toBe('pushed');
    expect(sides.pushed).toEqual(['mine']);
    expect(sides.local).toBe('mine');
  });

  it('never lets a remote copy from before a push overwrite the local text afterwards', async () => {
    const { sides, sync } = fakeSides('first');
    await sync.press(); // pushes "first"
    sides.waitingRemote = 'remote copy'; // came after that push: newer
    sides.local = 'second'; // …and the user copies again
    expect(await sync.press()).toBe('pulled');
    expect(sides.local).toBe('remote copy');
    // Nothing is waiting any more: the next press pushes, and no old remote text comes back.
    sides.local = 'third';
    expect(await sync.press()).toBe('pushed');
    expect(sides.pushed).toEqual(['first', 'third']);
    expect(sides.local).toBe('third');
  });

  it('does not push text it took from the remote side back to it', async () => {
    const { sides, sync } = fakeSides('');
    sides.waitingRemote = 'from remote';
    expect(await sync.press()).toBe('pulled');
    expect(await sync.press()).toBe('nothing');
    expect(sides.pushed).toEqual([]);
  });

  it('pushes nothing for an empty local clipboard and leaves it alone without remote text', async () => {
    const { sides, sync, calls } = fakeSides('');
    expect(await sync.press()).toBe('nothing');
    expect(calls).toEqual(['read', 'take']);
    expect(sides.local).toBe('');
  });

  it('stops at the first failure', async () => {
    const { sync, deps, calls } = fakeSides('mine');
    deps.takeRemote = async () => Promise.reject('Not connected');
    await expect(sync.press()).rejects.toBe('Not connected');
    expect(calls).toEqual(['read']);
  });
});
