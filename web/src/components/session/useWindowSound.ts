import { useEffect, useState } from 'react';

import { apiGetSoundState, apiSetSound } from '../../lib/api';

/** How often the window's sound is asked whether it plays: a missing sound server is news at human pace. */
export const SOUND_STATE_POLL_MS = 1000;

/** The window plays no sound; `reason` as the backend says it (null when it gave none). */
export interface NoSound {
  reason: string | null;
}

export interface WindowSoundInput {
  /** The window plays the sound (the native path): only then is anything sent or asked. */
  enabled: boolean;
  /** The user's mute, or the session held back. */
  muted: boolean;
  /** 0 to 1. */
  volume: number;
}

/**
 * The toolbar's sound controls drive the window's own sound: mute and volume are sent when the
 * window takes the sound over and on every change; its state is asked every SOUND_STATE_POLL_MS.
 * Returns why there is no sound, or null while there is (or the sound server is still being
 * reached).
 */
export function useWindowSound({ enabled, muted, volume }: WindowSoundInput): NoSound | null {
  const [noSound, setNoSound] = useState<NoSound | null>(null);

  useEffect(() => {
    if (!enabled) return;
    apiSetSound(muted, volume).catch((error) => console.error('Sound error:', error));
  }, [enabled, muted, volume]);

  useEffect(() => {
    if (!enabled) return;
    let live = true;
    let asking = false;
    // A backend that keeps failing is logged once per text, not every second.
    let lastError: string | null = null;
    const ask = async () => {
      // A slow answer is not asked again on top of itself.
      if (asking) return;
      asking = true;
      try {
        const state = await apiGetSoundState();
        lastError = null;
        if (!live || state === null) return;
        const missing = !state.available && !state.connecting;
        setNoSound((current) => {
          if (!missing) return null;
          return current?.reason === state.reason ? current : { reason: state.reason };
        });
      } catch (error) {
        const text = String(error);
        if (live && text !== lastError) console.error('Sound state error:', error);
        lastError = text;
      } finally {
        asking = false;
      }
    };
    void ask();
    const timer = window.setInterval(() => void ask(), SOUND_STATE_POLL_MS);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [enabled]);

  return enabled ? noSound : null;
}
