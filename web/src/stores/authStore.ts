import { create } from 'zustand';
import { persist, type PersistStorage, type StorageValue } from 'zustand/middleware';

// Where the page looks for a server when the user has typed nothing: the demo server's address.
export const DEFAULT_SERVER_URL = 'http://127.0.0.1:8080';

// The one local-storage entry of the page.
export const AUTH_STORAGE_KEY = 'auth-storage';

export interface AuthFields {
  token: string | null;
  userId: string | null;
  username: string | null;
  serverUrl: string;
}

export interface AuthState extends AuthFields {
  login: (token: string, userId: string, username: string) => void;
  logout: () => void;
  setServerUrl: (serverUrl: string) => void;
}

const DEFAULTS: AuthFields = {
  token: null,
  userId: null,
  username: null,
  serverUrl: DEFAULT_SERVER_URL,
};

export function createAuthStore() {
  return create<AuthState>()(
    persist(
      (set) => ({
        ...DEFAULTS,
        login: (token, userId, username) => set({ token, userId, username }),
        logout: () => set({ token: null, userId: null, username: null }),
        setServerUrl: (serverUrl) => set({ serverUrl }),
      }),
      {
        name: AUTH_STORAGE_KEY,
        version: 0,
        storage: authStorage,
        partialize: (state): AuthFields => ({
          token: state.token,
          userId: state.userId,
          username: state.username,
          serverUrl: state.serverUrl,
        }),
      },
    ),
  );
}

// Reads and writes the entry itself so that its shape is exactly
// {"state":{"token","userId","username","serverUrl"},"version":0}, an unreadable or foreign entry
// leaves the defaults in place without being touched, and a missing local storage degrades to
// memory with a warning on every change.
const authStorage: PersistStorage<AuthFields> = {
  getItem(name): StorageValue<AuthFields> | null {
    const storage = localStorageOrNull();
    if (!storage) return null;
    let text: string | null;
    try {
      text = storage.getItem(name);
    } catch {
      return null;
    }
    if (text === null) return null;
    return parseEntry(text);
  },
  setItem(name, value) {
    const entry = JSON.stringify({
      state: {
        token: value.state.token,
        userId: value.state.userId,
        username: value.state.username,
        serverUrl: value.state.serverUrl,
      },
      version: 0,
    });
    const storage = localStorageOrNull();
    if (!storage) {
      console.warn('Local storage is unavailable: the sign-in state is kept in memory only');
      return;
    }
    try {
      storage.setItem(name, entry);
    } catch (error) {
      console.warn('Local storage is unavailable: the sign-in state is kept in memory only', error);
    }
  },
  removeItem(name) {
    try {
      localStorageOrNull()?.removeItem(name);
    } catch {
      // Nothing to remove from a storage that cannot be reached.
    }
  },
};

function parseEntry(text: string): StorageValue<AuthFields> | null {
  let entry: unknown;
  try {
    entry = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(entry)) return null;
  if (typeof entry.version === 'number' && entry.version !== 0) return null;

  // Only the four known members are taken, and only with the types they may have; any other
  // member keeps its default.
  const stored = isObject(entry.state) ? entry.state : {};
  const restored: Partial<AuthFields> = {};
  for (const key of ['token', 'userId', 'username'] as const) {
    const value = stored[key];
    if (typeof value === 'string' || value === null) restored[key] = value;
  }
  if (typeof stored.serverUrl === 'string') restored.serverUrl = stored.serverUrl;
  return { state: restored as AuthFields, version: 0 };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function localStorageOrNull(): Storage | null {
  try {
    return typeof window !== 'undefined' && window.localStorage ? window.localStorage : null;
  } catch {
    // Some web views throw on the mere access when storage is switched off.
    return null;
  }
}

// The page's one sign-in store, restored from local storage as the module loads.
export const useAuthStore = createAuthStore();
