import { useEffect, useRef, useState, type RefObject } from 'react';

import { apiSendInput } from '../lib/api';
import { canvasPictureRect } from '../lib/session/coords';
import { isReleaseMessage } from '../lib/session/messages';
import { useInputSettingsStore } from '../stores/inputSettingsStore';
import { useUserSettingsStore } from '../stores/userSettingsStore';
import { attachInputCapture } from './inputCapture';

// Fire and forget: input sent before the stream is connected or after it ended fails in the
// backend, and such failures are neither reported, retried nor queued.
const sendInput = (message: Uint8Array) => {
  apiSendInput(message).catch(() => {});
};

export interface InputCaptureState {
  /** False while the release chord has handed the keyboard to the page. */
  keyboardCaptured: boolean;
}

/**
 * Captures input on the video canvas while the calling screen is shown and `enabled` (view only
 * turns it off: then no listener is attached and no press, move or wheel is sent). The canvas is
 * laid out over the picture in every scaling mode, so positions map over the canvas's own box.
 */
export function useInputCapture(canvasRef: RefObject<HTMLCanvasElement | null>, enabled = true): InputCaptureState {
  const [keyboardCaptured, setKeyboardCaptured] = useState(true);
  const enabledNow = useRef(enabled);
  enabledNow.current = enabled;
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !enabled) return;
    setKeyboardCaptured(true);
    // Checked at each send as well, so a press already under way when view only turns on is
    // dropped. Releases always go: what was pressed before must not stay held on the remote
    // machine, and detaching releases every key and button still held.
    const send = (message: Uint8Array) => {
      if (enabledNow.current || isReleaseMessage(message)) sendInput(message);
    };
    return attachInputCapture(canvas, send, {
      pictureRect: () => canvasPictureRect(canvas),
      commandAsControl: () => useInputSettingsStore.getState().commandAsControl,
      onKeyboardCapturedChange: setKeyboardCaptured,
      releaseChord: () => useUserSettingsStore.getState().settings.releaseChord,
    });
  }, [canvasRef, enabled]);
  return { keyboardCaptured };
}
