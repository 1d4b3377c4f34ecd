import { useEffect, useState } from 'react';

import { formatDuration } from '../../lib/session/connectionQuality';

/** "m:ss" since `since` (performance.now() time), ticking every second; null before. */
export function useSessionDuration(since: number | null): string | null {
  const [now, setNow] = useState(() => performance.now());
  useEffect(() => {
    if (since === null) return;
    setNow(performance.now());
    const timer = window.setInterval(() => setNow(performance.now()), 1000);
    return () => window.clearInterval(timer);
  }, [since]);
  return since === null ? null : formatDuration((now - since) / 1000);
}
