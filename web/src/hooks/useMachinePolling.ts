import { useCallback, useEffect, useState } from 'react';

import { apiListMachines } from '../lib/api';
import { useAuthStore } from '../stores/authStore';
import { useSessionStore } from '../stores/sessionStore';

export const MACHINE_POLL_INTERVAL_MS = 10000;

// Fetches the machine list at once and every 10 s while the calling screen is shown; the timer
// starts afresh when the token changes. Timed fetches do not wait for one still running: the
// later answer replaces the earlier one. `refreshing` is on while any fetch runs. An answer that
// arrives after the account changed (signed out, or signed in as someone else) is dropped: it
// lists the previous account's machines.
export function useMachinePolling() {
  const serverUrl = useAuthStore((state) => state.serverUrl);
  const token = useAuthStore((state) => state.token);
  const setMachines = useSessionStore((state) => state.setMachines);
  const [running, setRunning] = useState(0);

  const refresh = useCallback(async () => {
    if (token === null) return;
    setRunning((count) => count + 1);
    try {
      const machines = await apiListMachines(serverUrl, token);
      if (useAuthStore.getState().token === token) setMachines(machines);
    } catch (error) {
      console.error('Failed to fetch machines:', error);
    } finally {
      setRunning((count) => count - 1);
    }
  }, [serverUrl, token, setMachines]);

  useEffect(() => {
    void refresh();
    const timer = window.setInterval(() => void refresh(), MACHINE_POLL_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, [refresh]);

  return { refreshing: running > 0, refresh };
}
