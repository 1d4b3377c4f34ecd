// Mouse over the video canvas and keys from the whole window, turned into input messages.
import { fittedRect, normalizeCoords, type Rect } from '../lib/session/coords';
import { isExtendedKey, virtualKeyFor } from '../lib/session/keymap';
import {
  MOUSE_DOWN,
  MOUSE_MOVE,
  MOUSE_UP,
  MOUSE_WHEEL,
  buildKeyEvent,
  buildMouseEvent,
  type MouseEventType,
} from '../lib/session/messages';
import { MIN_INTERVAL, createMoveThrottle } from '../lib/session/moveThrottle';

export type SendInput = (message: Uint8Array) => void;

/**
 * Attaches every listener and returns the function that removes them all.
 * `now` is the page's monotonic millisecond clock.
 */
export function attachInputCapture(
  canvas: HTMLCanvasElement,
  send: SendInput,
  now: () => number = () => performance.now(),
  pictureRect: (canvas: HTMLCanvasElement) => Rect = fittedPictureRect,
): () => void {
  const view = canvas.ownerDocument.defaultView ?? window;
  const moveAllowed = createMoveThrottle(MIN_INTERVAL);
  // Keys pressed here whose release has not been seen, by code, with what their press sent.
  const heldKeys = new Map<string, { virtualKey: number; extended: boolean }>();

  const position = (event: MouseEvent) => normalizeCoords(event.clientX, event.clientY, pictureRect(canvas));
  const sendMouse = (event: MouseEvent, type: MouseEventType, button: number, delta: number) => {
    const { x, y } = position(event);
    send(buildMouseEvent(x, y, button, type, delta));
  };

  const onMouseMove = (event: MouseEvent) => {
    if (!moveAllowed(now())) return;
    sendMouse(event, MOUSE_MOVE, 0, 0);
  };
  const onMouseDown = (event: MouseEvent) => {
    event.preventDefault();
    sendMouse(event, MOUSE_DOWN, event.button, 0);
  };
  const onMouseUp = (event: MouseEvent) => {
    event.preventDefault();
    sendMouse(event, MOUSE_UP, event.button, 0);
  };
  const onWheel = (event: WheelEvent) => {
    event.preventDefault();
    const delta = event.deltaY < 0 ? 120 : event.deltaY > 0 ? -120 : 0;
    sendMouse(event, MOUSE_WHEEL, 0, delta);
  };
  const onContextMenu = (event: MouseEvent) => event.preventDefault();

  const sendKey = (virtualKey: number, extended: boolean, release: boolean) =>
    send(buildKeyEvent(virtualKey, release, extended));
  const onKey = (event: KeyboardEvent) => {
    event.preventDefault();
    const release = event.type === 'keyup';
    const virtualKey = virtualKeyFor(event.code, event.key ?? '');
    const extended = isExtendedKey(event.code);
    if (release) heldKeys.delete(event.code);
    else heldKeys.set(event.code, { virtualKey, extended });
    sendKey(virtualKey, extended, release);
  };
  // When the window loses focus its key releases go elsewhere; without these releases the
  // remote machine would keep, say, Alt held after an Alt+Tab away from the viewer.
  const releaseHeldKeys = () => {
    for (const key of heldKeys.values()) sendKey(key.virtualKey, key.extended, true);
    heldKeys.clear();
  };
  const onVisibilityChange = () => {
    if (canvas.ownerDocument.visibilityState === 'hidden') releaseHeldKeys();
  };

  canvas.addEventListener('mousemove', onMouseMove);
  canvas.addEventListener('mousedown', onMouseDown);
  canvas.addEventListener('mouseup', onMouseUp);
  canvas.addEventListener('wheel', onWheel, { passive: false });
  canvas.addEventListener('contextmenu', onContextMenu);
  view.addEventListener('keydown', onKey);
  view.addEventListener('keyup', onKey);
  view.addEventListener('blur', releaseHeldKeys);
  canvas.ownerDocument.addEventListener('visibilitychange', onVisibilityChange);

  return () => {
    canvas.removeEventListener('mousemove', onMouseMove);
    canvas.removeEventListener('mousedown', onMouseDown);
    canvas.removeEventListener('mouseup', onMouseUp);
    canvas.removeEventListener('wheel', onWheel);
    canvas.removeEventListener('contextmenu', onContextMenu);
    view.removeEventListener('keydown', onKey);
    view.removeEventListener('keyup', onKey);
    view.removeEventListener('blur', releaseHeldKeys);
    canvas.ownerDocument.removeEventListener('visibilitychange', onVisibilityChange);
  };
}

/**
 * The picture's fitted rectangle inside the canvas box (object-fit: contain), so the letterbox
 * bars clamp to the picture's edges.
 */
export function fittedPictureRect(canvas: HTMLCanvasElement): Rect {
  return fittedRect(canvas.getBoundingClientRect(), canvas.width, canvas.height);
}

/** The canvas's own box: the session screen lays the canvas out exactly over the picture. */
export function canvasBoxRect(canvas: HTMLCanvasElement): Rect {
  return canvas.getBoundingClientRect();
}
