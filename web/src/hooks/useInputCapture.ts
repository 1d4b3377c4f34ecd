import { useEffect, useState, type RefObject } from 'react';

import { apiSendInput } from '../lib/api';
import { useInputSettingsStore } from '../stores/inputSettingsStore';
import { attachInputCapture } from './inputCapture';

// Fire and forget: input sent before the stream is connected or after it ended fails in the
// backend, and such failures are neither reported, retried nor queued.
const sendInput = (message: Uint8Array) => {
  apiSendInput(message).catch(() => {});
};

export interface InputCaptureState {
  /** False while Ctrl+Alt+Shift has handed the keyboard to the page. */
  keyboardCaptured: boolean;
}

/** Captures input on the video canvas while the calling screen is shown. */
export function useInputCapture(canvasRef: RefObject<HTMLCanvasElement | null>): InputCaptureState {
  const [keyboardCaptured, setKeyboardCaptured] = useState(true);
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    setKeyboardCaptured(true);
    return attachInputCapture(canvas, sendInput, {
      commandAsControl: () => useInputSettingsStore.getState().commandAsControl,
      onKeyboardCapturedChange: setKeyboardCaptured,
    });
  }, [canvasRef]);
  return { keyboardCaptured };
}
