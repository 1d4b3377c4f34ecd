import { useEffect, useRef, type RefObject } from 'react';

import { apiSetPictureArea, type PictureArea } from '../../lib/api';
import { leftArea, pictureArea, sameArea } from '../../lib/session/pictureArea';

export interface PictureAreaInput {
  /** The window draws the picture: only then is the area reported. */
  enabled: boolean;
  videoCanvas: RefObject<HTMLCanvasElement | null>;
  drawingArea: RefObject<HTMLDivElement | null>;
  deviceScale: number;
  held: boolean;
  dimmed: boolean;
  pageCopy: boolean;
}

/**
 * Tells the window where to draw the picture whenever that changes: the canvas or the drawing
 * area resized or moved (layout, scaling mode, scrolling in 1:1, the window's size), dimmed, held
 * back, the recording's copy. At most one call per animation frame, and only when the area
 * differs from the last one sent; leaving the screen says shown:false at once.
 */
export function usePictureArea(input: PictureAreaInput): void {
  const latest = useRef(input);
  latest.current = input;
  const scheduleRef = useRef<() => void>(() => {});
  const { enabled, videoCanvas, drawingArea } = input;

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
      const { videoCanvas, drawingArea, deviceScale, held, dimmed, pageCopy } = latest.current;
      const area = pictureArea({
        canvas: videoCanvas.current?.getBoundingClientRect() ?? null,
        drawingArea: drawingArea.current?.getBoundingClientRect() ?? null,
        deviceScale,
        held,
        dimmed,
        pageCopy,
      });
      if (sent === null || !sameArea(sent, area)) send(area);
    };
    const schedule = () => {
      if (frame === null) frame = requestAnimationFrame(measure);
    };
    scheduleRef.current = schedule;

    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(schedule);
    for (const element of [videoCanvas.current, drawingArea.current]) if (element) observer?.observe(element);
    const scroller = drawingArea.current;
    scroller?.addEventListener('scroll', schedule, { passive: true });
    window.addEventListener('resize', schedule);
    schedule();
    return () => {
      scheduleRef.current = () => {};
      observer?.disconnect();
      scroller?.removeEventListener('scroll', schedule);
      window.removeEventListener('resize', schedule);
      if (frame !== null) cancelAnimationFrame(frame);
      send(leftArea(sent));
    };
  }, [enabled, videoCanvas, drawingArea]);

  // Whatever the screen renders may have moved the canvas (a new picture size, the scaling mode,
  // the toolbar's flags): measured once in the next frame; nothing is sent when nothing changed.
  useEffect(() => scheduleRef.current());
}
