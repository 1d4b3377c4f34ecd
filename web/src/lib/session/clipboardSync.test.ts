import { describe, expect, it } from 'vitest';

import { syncClipboard, type ClipboardSyncDeps } from './clipboardSync';

// A remote side whose clipboard text arrives at given moments, measured in calls made so far.
function fakeSides(local: string, remoteArrivals: { afterCalls: number; text: string }[]) {
  const calls: string[] = [];
  let remote: string | null = null;
  const arrive = () => {
    for (const arrival of remoteArrivals) if (arrival.afterCalls === calls.length) remote = arrival.text;
  };
  let written: string | null = null;
  const deps: ClipboardSyncDeps = {
    readLocal: async () => (arrive(), calls.push('read'), local),
    writeLocal: async (text) => (arrive(), calls.push('write'), void (written = text)),
    push: async (text) => (arrive(), calls.push(`push ${text}`), null),
    takeRemote: async () => {
      arrive();
      calls.push('take');
      const text = remote;
      remote = null;
      return text;
    },
  };
  return { deps, calls, written: () => written };
}

describe('syncClipboard', () => {
  it('pushes the local text and keeps it when the remote text is older than the push', async () => {
    const sides = fakeSides('mine', [{ afterCalls: 0, text: 'old remote copy' }]);
    await syncClipboard(sides.deps);
    expect(sides.calls).toEqual(['read', 'take', 'push mine', 'take']);
    expect(sides.written()).toBeNull();
  });

  it('takes remote text that arrived after the push', async () => {
    const sides = fakeSides('mine', [{ afterCalls: 3, text: 'newer remote' }]);
    await syncClipboard(sides.deps);
    expect(sides.written()).toBe('newer remote');
  });

  it('with an empty local clipboard pushes nothing and takes what the remote side has', async () => {
    const sides = fakeSides('', [{ afterCalls: 0, text: 'remote' }]);
    await syncClipboard(sides.deps);
    expect(sides.calls).toEqual(['read', 'take', 'write']);
    expect(sides.written()).toBe('remote');
  });

  it('leaves the local clipboard alone when there is no remote text', async () => {
    const sides = fakeSides('mine', []);
    await syncClipboard(sides.deps);
    expect(sides.written()).toBeNull();
  });

  it('stops at the first failure', async () => {
    const sides = fakeSides('mine', []);
    sides.deps.push = async () => Promise.reject('Not connected');
    await expect(syncClipboard(sides.deps)).rejects.toBe('Not connected');
    expect(sides.calls).toEqual(['read', 'take']);
  });
});
