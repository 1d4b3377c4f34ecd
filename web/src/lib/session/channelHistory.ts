// Which machines have given each direction its own key (protocol version 2) before, per server,
// so that a later version-1 answer from one of them can be told apart from a machine that never
// spoke version 2.

export const CHANNEL_HISTORY_KEY = 'kelvane-channel-history';

function machineKey(serverUrl: string, machineId: string): string {
  return `${serverUrl}\n${machineId}`;
}

function readAll(): Record<string, unknown> {
  try {
    const text = localStorage.getItem(CHANNEL_HISTORY_KEY);
    const parsed: unknown = text === null ? null : JSON.parse(text);
    return parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

export function spokeVersion2Before(serverUrl: string, machineId: string): boolean {
  return readAll()[machineKey(serverUrl, machineId)] === 2;
}

export function rememberVersion2(serverUrl: string, machineId: string): void {
  const all = readAll();
  const key = machineKey(serverUrl, machineId);
  if (all[key] === 2) return;
  try {
    localStorage.setItem(CHANNEL_HISTORY_KEY, JSON.stringify({ ...all, [key]: 2 }));
  } catch (error) {
    console.error('Preference error:', error);
  }
}
