import { afterEach, describe, expect, it, vi } from 'vitest';

import { AUTH_STORAGE_KEY, DEFAULT_SERVER_URL, createAuthStore } from './authStore';

const entry = () => localStorage.getItem(AUTH_STORAGE_KEY);

function signedIn(overrides: Record<string, unknown> = {}) {
  return JSON.stringify({
    state: { token: 't-1', userId: 'u-1', username: 'alice', serverUrl: 'http://10.0.0.5:8080', ...overrides },
    version: 0,
  });
}

function fields(store: ReturnType<typeof createAuthStore>) {
  const { token, userId, username, serverUrl } = store.getState();
  return { token, userId, username, serverUrl };
}

const defaults = { token: null, userId: null, username: null, serverUrl: DEFAULT_SERVER_URL };

describe('auth store persistence', () => {
  it('writes the whole entry in its fixed shape after every action', () => {
    const store = createAuthStore();
    store.getState().setServerUrl('http://host:1');
    expect(entry()).toBe(
      '{"state":{"token":null,"userId":null,"username":null,"serverUrl":"http://host:1"},"version":0}',
    );
    store.getState().login('tok', 'uid', 'bob');
    expect(entry()).toBe(
      '{"state":{"token":"tok","userId":"uid","username":"bob","serverUrl":"http://host:1"},"version":0}',
    );
  });

  it('signs out but keeps the server address, in the store and in the entry', () => {
    localStorage.setItem(AUTH_STORAGE_KEY, signedIn());
    const store = createAuthStore();
    store.getState().logout();
    expect(fields(store)).toEqual({ ...defaults, serverUrl: 'http://10.0.0.5:8080' });
    expect(JSON.parse(entry()!)).toEqual({
      state: { token: null, userId: null, username: null, serverUrl: 'http://10.0.0.5:8080' },
      version: 0,
    });
  });

  it('restores a signed-in entry before anyone reads the store', () => {
    localStorage.setItem(AUTH_STORAGE_KEY, signedIn());
    expect(fields(createAuthStore())).toEqual({
      token: 't-1',
      userId: 'u-1',
      username: 'alice',
      serverUrl: 'http://10.0.0.5:8080',
    });
  });

  it.each([
    ['no entry', null, defaults],
    ['text that is not JSON', '{"state":', defaults],
    ['a foreign version', signedIn().replace('"version":0', '"version":1'), defaults],
    ['a JSON array', '[1,2]', defaults],
    ['missing members', '{"state":{"token":"t"},"version":0}', { ...defaults, token: 't' }],
    ['no version member', '{"state":{"serverUrl":"http://x"}}', { ...defaults, serverUrl: 'http://x' }],
    ['ill-typed members', '{"state":{"token":5,"serverUrl":null,"userId":"u"},"version":0}', { ...defaults, userId: 'u' }],
  ])('starts from the defaults where the entry has %s', (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(AUTH_STORAGE_KEY, stored);
    const before = entry();
    const store = createAuthStore();
    expect(fields(store)).toEqual(expected);
    expect(entry()).toBe(before); // restoring writes nothing
  });

  it('rewrites an unreadable entry at the next action', () => {
    localStorage.setItem(AUTH_STORAGE_KEY, 'garbage');
    createAuthStore().getState().setServerUrl('http://a');
    expect(JSON.parse(entry()!).state.serverUrl).toBe('http://a');
  });

  describe('without local storage', () => {
    afterEach(() => {
      vi.unstubAllGlobals();
    });

    it('keeps the state in memory and warns on each change', () => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      vi.stubGlobal('localStorage', undefined);
      const store = createAuthStore();
      expect(fields(store)).toEqual(defaults);
      store.getState().setServerUrl('http://b');
      store.getState().login('t', 'u', 'n');
      expect(fields(store)).toEqual({ token: 't', userId: 'u', username: 'n', serverUrl: 'http://b' });
      expect(warn).toHaveBeenCalledTimes(2);
    });

    it('keeps working when the storage refuses to write', () => {
      const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
      const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
        throw new DOMException('quota', 'QuotaExceededError');
      });
      const store = createAuthStore();
      store.getState().login('t', 'u', 'n');
      expect(store.getState().token).toBe('t');
      expect(warn).toHaveBeenCalledTimes(1);
      setItem.mockRestore();
    });
  });
});
