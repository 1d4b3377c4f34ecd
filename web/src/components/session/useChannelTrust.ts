import { useEffect, useState } from 'react';

import { apiGetProtocolVersion, apiGetVerificationCode } from '../../lib/api';

const POLL_INTERVAL_MS = 1000;
// Until the version is known the screen may be holding the picture back (see useDowngradeGuard),
// so it asks more often.
const EARLY_POLL_INTERVAL_MS = 100;

export interface ChannelTrust {
  /** The verification code, once the stream is keyed. */
  code: string | null;
  /** 2: a key per direction; 1: the directions share a key; null: not known yet. */
  version: number | null;
}

/**
 * Asks the backend for the session's verification code and protocol version while the screen is
 * shown and its stream runs (a new connection brings a new code): every 100 ms until the version
 * is known, then every second. Failures change nothing: the last known values stay.
 */
export function useChannelTrust(active: boolean): ChannelTrust {
  const [trust, setTrust] = useState<ChannelTrust>({ code: null, version: null });

  useEffect(() => {
    if (!active) return;
    let shown = true;
    let timer = 0;
    let versionKnown = false;
    const poll = () => {
      Promise.all([apiGetVerificationCode(), apiGetProtocolVersion()])
        .then(
          ([code, version]) => {
            if (!shown) return;
            versionKnown = version !== null;
            setTrust((previous) =>
              previous.code === code && previous.version === version ? previous : { code, version },
            );
          },
          () => {},
        )
        .finally(() => {
          if (shown) timer = window.setTimeout(poll, versionKnown ? POLL_INTERVAL_MS : EARLY_POLL_INTERVAL_MS);
        });
    };
    poll();
    return () => {
      shown = false;
      window.clearTimeout(timer);
    };
  }, [active]);

  return trust;
}
