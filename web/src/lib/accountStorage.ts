// What the page keeps per account (server address and user) in local storage: one entry per
// purpose, a JSON object of accounts. The sign-in entry "auth-storage" is not one of these.

/** The account a kept value belongs to: the same user id on another server is someone else. */
export function accountKey(serverUrl: string, userId: string): string {
  return `${serverUrl}\n${userId}`;
}

function readAll(storageKey: string): Record<string, unknown> {
  try {
    const text = localStorage.getItem(storageKey);
    const parsed: unknown = text === null ? null : JSON.parse(text);
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {}; // absent, unreadable or not JSON: nothing kept
  }
}

/** The account's value under `storageKey`, or undefined when nothing (readable) is kept. */
export function readAccountEntry(storageKey: string, account: string): unknown {
  return readAll(storageKey)[account];
}

/** Replaces the account's value; other accounts' values stay. A failure is logged, not thrown. */
export function writeAccountEntry(storageKey: string, account: string, value: unknown): void {
  try {
    localStorage.setItem(storageKey, JSON.stringify({ ...readAll(storageKey), [account]: value }));
  } catch (error) {
    console.error('Preference error:', error);
  }
}
