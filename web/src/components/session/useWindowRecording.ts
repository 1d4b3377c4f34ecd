import { useCallback, useEffect, useRef, useState } from 'react';

import {
  apiGetRecordingState,
  apiStartRecording,
  apiStopRecording,
  type RecordingPhase,
  type RecordingState,
} from '../../lib/api';

/** While a recording waits or runs, its state is asked this often (the REC badge follows it). */
export const RECORDING_POLL_MS = 500;

/** What the screen tells the user about the window's recording, until dismissed. */
export type WindowRecordingNotice =
  | { kind: 'saved'; path: string }
  /** The recording ended on its own; `path` is the last file it finished, if any. */
  | { kind: 'stopped'; cause: 'failed' | 'connection_lost'; text: string; path: string | null }
  /** The window refused to start or stop; `text` is its error, written for the user. */
  | { kind: 'refused'; action: 'start' | 'stop'; text: string };

export interface WindowRecording {
  phase: RecordingPhase;
  notice: WindowRecordingNotice | null;
  dismissNotice(): void;
  /** Starts a recording when idle, stops it when waiting or recording. */
  toggle(): void;
}

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

/**
 * The record button when the window records the stream itself (the native path): start and stop
 * are the window's commands, and the state shown follows get_recording_state, asked every
 * RECORDING_POLL_MS while a recording waits for its first picture or runs. Leaving the screen
 * stops the stream, which finishes a running recording in the backend.
 */
export function useWindowRecording(enabled: boolean, folder: string): WindowRecording {
  const [phase, setPhase] = useState<RecordingPhase>('idle');
  const [notice, setNotice] = useState<WindowRecordingNotice | null>(null);
  // Each start and stop begins a new turn: an answer from an earlier turn is not looked at.
  const turn = useRef(0);
  // A start or stop is on its way: the button does nothing more and the state is not asked.
  const busy = useRef(false);

  useEffect(
    () => () => {
      turn.current += 1;
    },
    [],
  );

  const toggle = useCallback(async () => {
    if (!enabled || busy.current) return;
    busy.current = true;
    const mine = ++turn.current;
    const starting = phase === 'idle';
    try {
      if (starting) {
        setNotice(null);
        const answer = await apiStartRecording(folder.trim());
        if (turn.current === mine) setPhase(answer.state);
      } else {
        const answer = await apiStopRecording();
        if (turn.current !== mine) return;
        setPhase('idle');
        const last = answer?.files.at(-1);
        if (last) setNotice({ kind: 'saved', path: last.path });
      }
    } catch (error) {
      console.error('Recording error:', error);
      if (turn.current === mine) setNotice({ kind: 'refused', action: starting ? 'start' : 'stop', text: errorText(error) });
    } finally {
      busy.current = false;
    }
  }, [enabled, folder, phase]);

  const active = enabled && phase !== 'idle';
  useEffect(() => {
    if (!active) return;
    let asking = false;
    let lastError: string | null = null;
    const follow = (state: RecordingState) => {
      setPhase(state.state);
      if (state.state !== 'idle') return;
      const last = state.files.at(-1)?.path ?? null;
      if (state.stopped) setNotice({ ...state.stopped, kind: 'stopped', path: last });
      else if (last !== null) setNotice({ kind: 'saved', path: last });
    };
    const ask = async () => {
      if (asking || busy.current) return;
      asking = true;
      const mine = turn.current;
      try {
        const state = await apiGetRecordingState();
        lastError = null;
        if (state !== null && turn.current === mine) follow(state);
      } catch (error) {
        // Asked twice a second: a backend that keeps failing is logged once per text.
        const text = errorText(error);
        if (text !== lastError) console.error('Recording state error:', error);
        lastError = text;
      } finally {
        asking = false;
      }
    };
    const timer = window.setInterval(() => void ask(), RECORDING_POLL_MS);
    return () => window.clearInterval(timer);
  }, [active]);

  const dismissNotice = useCallback(() => setNotice(null), []);
  return { phase, notice, dismissNotice, toggle };
}
