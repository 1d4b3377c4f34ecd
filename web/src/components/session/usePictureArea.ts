import { useEffect, useRef, type RefObject } from 'react';

import { apiSetPictureArea, type PictureArea } from '../../lib/api';
import { leftArea, pictureArea, sameArea } from '../../lib/session/pictureArea';
import { MotionWatch } from './motionWatch';
import { OVER_PICTURE_ATTRIBUTE, floatingBoxes, scrollbarBoxes } from './overPicture';

export interface PictureAreaInput {
  /** The window draws the picture: only then is the area reported. */
  enabled: boolean;
  /** The session screen: its marked elements float over the picture. */
  sessionView: RefObject<HTMLElement | null>;
  videoCanvas: RefObject<HTMLCanvasElement | null>;
  drawingArea: RefObject<HTMLDivElement | null>;
  deviceScale: number;
  held: boolean;
  dimmed: boolean;
}

/**
 * Tells the window where to draw the picture, and which of the page's rectangles to leave alone,
 * whenever that changes: the canvas or the drawing area resized or moved (layout, scaling mode,
 * scrolling in 1:1, the window's size), dimmed, held back, a floating element
 * shown, hidden, resized or moving (every frame while a transition runs). At most one call per
 * animation frame, and only when the area differs from the last one sent; leaving the screen says
 * shown:false at once.
 */
export function usePictureArea(input: PictureAreaInput): void {
  const latest = useRef(input);
  latest.current = input;
  const scheduleRef = useRef<() => void>(() => {});
  const { enabled, sessionView, videoCanvas, drawingArea } = input;

  useEffect(() => {
    if (!enabled) return;
    let sent: PictureArea | null = null;
    let frame: number | null = null;
    const send = (area: PictureArea) => {
      sent = area;
      apiSetPictureArea(area).catch((error) => console.error('Picture area error:', error));
    };
    const measure = () => {
      frame = null;
      const { sessionView, videoCanvas, drawingArea, deviceScale, held, dimmed } = latest.current;
      const area = pictureArea({
        canvas: videoCanvas.current?.getBoundingClientRect() ?? null,
        drawingArea: drawingArea.current?.getBoundingClientRect() ?? null,
        floating: [...floatingBoxes(sessionView.current), ...scrollbarBoxes(drawingArea.current)],
        deviceScale,
        held,
        dimmed,
      });
      if (sent === null || !sameArea(sent, area)) send(area);
      // A sliding or fading element has moved again by the next frame.
      if (motion?.moving) schedule();
    };
    const schedule = () => {
      if (frame === null) frame = requestAnimationFrame(measure);
    };
    scheduleRef.current = schedule;

    const view = sessionView.current;
    const motion = view ? new MotionWatch(view, schedule) : null;
    const sizes = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(schedule);
    const sized = new Set<Element>();
    // The canvas, the drawing area and every floating element: a size change alone (a figure's
    // text grew) moves nothing else the page would notice.
    const watchSizes = () => {
      if (!sizes) return;
      for (const element of sized) {
        if (element.isConnected) continue;
        sizes.unobserve(element);
        sized.delete(element);
      }
      const floating = view ? view.querySelectorAll(`[${OVER_PICTURE_ATTRIBUTE}]`) : [];
      for (const element of [videoCanvas.current, drawingArea.current, ...floating]) {
        if (!element || sized.has(element)) continue;
        sizes.observe(element);
        sized.add(element);
      }
    };
    watchSizes();
    // Elements shown, hidden or moved by the screen's own changes (a notice, the toolbar's flags).
    const changes = new MutationObserver(() => {
      watchSizes();
      schedule();
    });
    if (view) {
      changes.observe(view, {
        subtree: true,
        childList: true,
        attributes: true,
        attributeFilter: ['class', 'style', 'hidden'],
      });
    }
    // Hover shows some elements without a transition or a change to the page (the trust badge's
    // explanation).
    view?.addEventListener('mouseover', schedule);
    view?.addEventListener('mouseout', schedule);
    const scroller = drawingArea.current;
    scroller?.addEventListener('scroll', schedule, { passive: true });
    window.addEventListener('resize', schedule);
    schedule();
    return () => {
      scheduleRef.current = () => {};
      motion?.close();
      sizes?.disconnect();
      changes.disconnect();
      view?.removeEventListener('mouseover', schedule);
      view?.removeEventListener('mouseout', schedule);
      scroller?.removeEventListener('scroll', schedule);
      window.removeEventListener('resize', schedule);
      if (frame !== null) cancelAnimationFrame(frame);
      send(leftArea(sent));
    };
  }, [enabled, sessionView, videoCanvas, drawingArea]);

  // Whatever the screen renders may have moved the canvas (a new picture size, the scaling mode,
  // the toolbar's flags): measured once in the next frame; nothing is sent when nothing changed.
  useEffect(() => scheduleRef.current());
}
