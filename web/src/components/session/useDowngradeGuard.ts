import { useCallback, useEffect, useState } from 'react';

import { rememberVersion2, spokeVersion2Before } from '../../lib/session/channelHistory';

export interface DowngradeGuard {
  /** The picture, sound and input are held back. */
  holding: boolean;
  /** The machine answered only version 1 after it had spoken version 2: the user must decide. */
  warning: boolean;
  connectAnyway: () => void;
}

/**
 * Remembers that a machine gave each direction its own key, and holds the session back when it
 * later answers only with the shared key, until the user chooses to connect anyway. At the start
 * of a session with such a machine nothing is shown until its answer is known. A machine that
 * never spoke version 2 is not held (it keeps its small note beside the code).
 */
export function useDowngradeGuard(serverUrl: string, machineId: string, version: number | null): DowngradeGuard {
  const [spokeBefore] = useState(() => spokeVersion2Before(serverUrl, machineId));
  const [spokeHere, setSpokeHere] = useState(false);
  const [answered, setAnswered] = useState(false);
  const [accepted, setAccepted] = useState(false);

  useEffect(() => {
    if (version !== null) setAnswered(true);
    if (version === 2) {
      setSpokeHere(true);
      rememberVersion2(serverUrl, machineId);
    }
  }, [serverUrl, machineId, version]);

  const connectAnyway = useCallback(() => setAccepted(true), []);
  const warning = (spokeBefore || spokeHere) && version === 1 && !accepted;
  const waitingForFirstAnswer = spokeBefore && !answered && version === null && !accepted;
  return { holding: warning || waitingForFirstAnswer, warning, connectAnyway };
}
