import { useEffect, useRef, type RefObject } from 'react';

import { apiSendInput } from '../lib/api';
import { attachInputCapture, canvasBoxRect } from './inputCapture';

// Fire and forget: input sent before the stream is connected or after it ended fails in the
// backend, and such failures are neither reported, retried nor queued.
const sendInput = (message: Uint8Array) => {
  apiSendInput(message).catch(() => {});
};

/**
 * Captures input on the video canvas while the calling screen is shown and `enabled` (view only
 * turns it off: then no listener is attached and nothing is sent). The canvas is laid out over the
 * picture in every scaling mode, so positions map over the canvas's own box.
 */
export function useInputCapture(canvasRef: RefObject<HTMLCanvasElement | null>, enabled = true): void {
  const enabledNow = useRef(enabled);
  enabledNow.current = enabled;
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas || !enabled) return;
    // Checked at each send as well, so an event already under way when view only turns on is dropped.
    const send = (message: Uint8Array) => {
      if (enabledNow.current) sendInput(message);
    };
    return attachInputCapture(canvas, send, undefined, canvasBoxRect);
  }, [canvasRef, enabled]);
}
