// The mouse over the video canvas, turned into mouse messages for the remote machine.
import { insideRect, normalizeCoords, type Rect } from '../lib/session/coords';
import { MOUSE_DOWN, MOUSE_MOVE, MOUSE_UP, MOUSE_WHEEL, buildMouseEvent, type MouseEventType } from '../lib/session/messages';
import { MoveThrottle } from '../lib/session/moveThrottle';
import { WHEEL_STEP, WheelAccumulator, wheelPixels } from '../lib/session/wheel';
import type { SendInput } from './keyboardCapture';

export interface PointerCaptureOptions {
  /** The page's monotonic millisecond clock. */
  now: () => number;
  /** The picture's on-screen rectangle; null while its size is unknown (nothing is sent then). */
  pictureRect: () => Rect | null;
}

export interface PointerCapture {
  /** Releases on the remote every button whose press it was sent. */
  releaseAll(): void;
  detach(): void;
}

/**
 * Positions are mapped over the picture's rectangle. A press there is sent and its button is
 * released on the remote wherever the release happens (over the toolbar, the figures, outside the
 * window), with the pointer's moves followed meanwhile; presses on the bars beside the picture
 * send nothing, and neither do their releases. Moves are sent at most once per 8 ms, and the last one of a movement always
 * follows when the interval is over.
 */
export function attachPointerCapture(canvas: HTMLCanvasElement, send: SendInput, options: PointerCaptureOptions): PointerCapture {
  const view = canvas.ownerDocument.defaultView ?? window;
  const throttle = new MoveThrottle();
  const wheel = new WheelAccumulator();
  // Buttons pressed on the picture whose release has not been sent.
  const heldButtons = new Set<number>();
  let lastPosition = { x: 0, y: 0 };
  let trailingMove: { timer: ReturnType<typeof setTimeout>; event: MouseEvent } | null = null;

  const sendAt = (position: { x: number; y: number }, type: MouseEventType, button: number, delta: number) => {
    lastPosition = position;
    send(buildMouseEvent(position.x, position.y, button, type, delta));
  };
  const positionOf = (event: MouseEvent, rect: Rect) => normalizeCoords(event.clientX, event.clientY, rect);

  const cancelTrailingMove = () => {
    if (trailingMove) clearTimeout(trailingMove.timer);
    trailingMove = null;
  };
  const sendMove = (event: MouseEvent) => {
    const rect = options.pictureRect();
    if (!rect) return;
    sendAt(positionOf(event, rect), MOUSE_MOVE, 0, 0);
  };

  const onMove = (event: MouseEvent) => {
    // Over the toolbar or the figures the pointer is the page's, unless a button pressed on the
    // picture is still down (a drag that passes over them).
    if (event.target !== canvas && heldButtons.size === 0) return;
    if (throttle.allow(options.now())) {
      cancelTrailingMove();
      sendMove(event);
      return;
    }
    // Too soon: this position waits, replaced by any later one, and goes when the interval is
    // over, so the remote pointer ends where the user's did.
    if (trailingMove) {
      trailingMove.event = event;
      return;
    }
    const timer = setTimeout(() => {
      const last = trailingMove?.event;
      trailingMove = null;
      if (!last) return;
      throttle.sent(options.now());
      sendMove(last);
    }, throttle.wait(options.now()));
    trailingMove = { timer, event };
  };

  const onDown = (event: MouseEvent) => {
    event.preventDefault();
    const rect = options.pictureRect();
    if (!rect || !insideRect(event.clientX, event.clientY, rect)) return;
    cancelTrailingMove();
    heldButtons.add(event.button);
    sendAt(positionOf(event, rect), MOUSE_DOWN, event.button, 0);
  };

  const onUp = (event: MouseEvent) => {
    if (event.target === canvas) event.preventDefault();
    // Only a press it sent is released: a lone release of the secondary button opens a context
    // menu on a Windows remote, at whatever edge a press on the bars would have clamped to.
    if (!heldButtons.has(event.button)) return;
    const rect = options.pictureRect();
    if (!rect) return;
    cancelTrailingMove();
    heldButtons.delete(event.button);
    sendAt(positionOf(event, rect), MOUSE_UP, event.button, 0);
  };

  const onWheel = (event: WheelEvent) => {
    event.preventDefault();
    const rect = options.pictureRect();
    if (!rect) return;
    // Vertical only: the wheel message has one delta, and it is the vertical wheel's.
    const steps = wheel.add(wheelPixels(event.deltaY, event.deltaMode, view.innerHeight));
    if (steps === 0) return;
    cancelTrailingMove();
    const position = positionOf(event, rect);
    // Scrolling down (towards the user) is a negative wheel delta.
    for (let i = 0; i < Math.abs(steps); i++) sendAt(position, MOUSE_WHEEL, 0, steps > 0 ? -WHEEL_STEP : WHEEL_STEP);
  };

  const onContextMenu = (event: MouseEvent) => event.preventDefault();

  const releaseAll = () => {
    cancelTrailingMove();
    const buttons = [...heldButtons];
    heldButtons.clear();
    for (const button of buttons) sendAt(lastPosition, MOUSE_UP, button, 0);
  };
  const onVisibilityChange = () => {
    if (canvas.ownerDocument.visibilityState === 'hidden') releaseAll();
  };

  canvas.addEventListener('mousedown', onDown);
  canvas.addEventListener('wheel', onWheel, { passive: false });
  canvas.addEventListener('contextmenu', onContextMenu);
  // Moves and releases are taken from the whole window, so a drag from the picture is followed
  // and ended wherever the pointer goes.
  view.addEventListener('mousemove', onMove);
  view.addEventListener('mouseup', onUp);
  view.addEventListener('blur', releaseAll);
  canvas.ownerDocument.addEventListener('visibilitychange', onVisibilityChange);

  return {
    releaseAll,
    detach() {
      canvas.removeEventListener('mousedown', onDown);
      canvas.removeEventListener('wheel', onWheel);
      canvas.removeEventListener('contextmenu', onContextMenu);
      view.removeEventListener('mousemove', onMove);
      view.removeEventListener('mouseup', onUp);
      view.removeEventListener('blur', releaseAll);
      canvas.ownerDocument.removeEventListener('visibilitychange', onVisibilityChange);
      releaseAll();
    },
  };
}
