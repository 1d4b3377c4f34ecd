// Mouse over the video canvas and keys from the whole window, turned into input messages.
import { videoPictureRect, type Rect } from '../lib/session/coords';
import { isMacPlatform } from '../lib/session/platform';
import type { ReleaseChord } from '../lib/session/releaseChord';
import { attachKeyboardCapture, type SendInput } from './keyboardCapture';
import { attachPointerCapture } from './pointerCapture';

export type { SendInput } from './keyboardCapture';

export interface InputCaptureOptions {
  /** The page's monotonic millisecond clock. */
  now?: () => number;
  /** The picture's on-screen rectangle, null until its size is known; the fitted picture by default. */
  pictureRect?: () => Rect | null;
  isMac?: boolean;
  /** Read at each key press: send the Command keys as Control. */
  commandAsControl?: () => boolean;
  /** Told when the release chord releases the keyboard to the page (false) or takes it back (true). */
  onKeyboardCapturedChange?: (captured: boolean) => void;
  /** Read at each key press: the chord that releases the keyboard. */
  releaseChord?: () => ReleaseChord;
}

/**
 * Attaches every listener and returns the function that removes them all. Leaving releases on
 * the remote every key and button still held.
 */
export function attachInputCapture(canvas: HTMLCanvasElement, send: SendInput, options: InputCaptureOptions = {}): () => void {
  const view = canvas.ownerDocument.defaultView ?? window;
  const pointer = attachPointerCapture(canvas, send, {
    now: options.now ?? (() => performance.now()),
    pictureRect: options.pictureRect ?? (() => videoPictureRect(canvas)),
  });
  const keyboard = attachKeyboardCapture(view, send, {
    isMac: options.isMac ?? isMacPlatform(),
    commandAsControl: options.commandAsControl ?? (() => false),
    onCapturedChange: options.onKeyboardCapturedChange,
    releaseChord: options.releaseChord,
  });
  return () => {
    keyboard.detach();
    pointer.detach();
  };
}
