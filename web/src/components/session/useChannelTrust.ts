import { useEffect, useState } from 'react';

import { apiGetProtocolVersion, apiGetVerificationCode } from '../../lib/api';

const POLL_INTERVAL_MS = 1000;

export interface ChannelTrust {
  /** The verification code, once the stream is keyed. */
  code: string | null;
  /** 2: a key per direction; 1: the directions share a key; null: not known yet. */
  version: number | null;
}

/**
 * Asks the backend for the session's verification code and protocol version every second while
 * the screen is shown and its stream runs (a new connection brings a new code). Failures change
 * nothing: the last known values stay.
 */
export function useChannelTrust(active: boolean): ChannelTrust {
  const [trust, setTrust] = useState<ChannelTrust>({ code: null, version: null });

  useEffect(() => {
    if (!active) return;
    let shown = true;
    const poll = () => {
      Promise.all([apiGetVerificationCode(), apiGetProtocolVersion()]).then(
        ([code, version]) => {
          if (!shown) return;
          setTrust((previous) =>
            previous.code === code && previous.version === version ? previous : { code, version },
          );
        },
        () => {},
      );
    };
    poll();
    const timer = window.setInterval(poll, POLL_INTERVAL_MS);
    return () => {
      shown = false;
      window.clearInterval(timer);
    };
  }, [active]);

  return trust;
}
