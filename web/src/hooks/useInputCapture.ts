import { useEffect, type RefObject } from 'react';

import { apiSendInput } from '../lib/api';
import { attachInputCapture } from './inputCapture';

// Fire and forget: input sent before the stream is connected or after it ended fails in the
// backend, and such failures are neither reported, retried nor queued.
const sendInput = (message: Uint8Array) => {
  apiSendInput(message).catch(() => {});
};

/** Captures input on the video canvas while the calling screen is shown. */
export function useInputCapture(canvasRef: RefObject<HTMLCanvasElement | null>): void {
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    return attachInputCapture(canvas, sendInput);
  }, [canvasRef]);
}
