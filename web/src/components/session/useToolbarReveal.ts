import { useCallback, useEffect, useRef, useState } from 'react';

export const CONTROLS_HIDE_DELAY_MS = 3000;
/** How close to the top edge, in CSS pixels, the pointer brings the toolbar back. */
export const TOP_REVEAL_ZONE_PX = 64;

/**
 * The toolbar and the full-strength figures: visible at first (until 3000 ms after the first
 * movement), and whenever the pointer comes near the top edge or is over the toolbar; hidden
 * 3000 ms after the pointer left that zone.
 * Movement elsewhere over the picture does not bring them back. Pinned, they stay.
 */
export function useToolbarReveal(pinned: boolean) {
  const [visible, setVisible] = useState(true);
  const timer = useRef<number | undefined>(undefined);
  const inZone = useRef(false);

  const scheduleHide = useCallback(() => {
    if (timer.current !== undefined) return;
    timer.current = window.setTimeout(() => {
      timer.current = undefined;
      setVisible(false);
    }, CONTROLS_HIDE_DELAY_MS);
  }, []);
  const cancelHide = useCallback(() => {
    window.clearTimeout(timer.current);
    timer.current = undefined;
  }, []);

  /** Pointer movement over the session screen, with the screen's top on screen. */
  const onPointerMove = useCallback(
    (clientY: number, screenTop: number, overToolbar: boolean) => {
      inZone.current = overToolbar || clientY - screenTop <= TOP_REVEAL_ZONE_PX;
      if (inZone.current) {
        cancelHide();
        setVisible(true);
      } else {
        scheduleHide();
      }
    },
    [cancelHide, scheduleHide],
  );

  // They stay until 3000 ms after the first movement; unpinning counts as one.
  const wasPinned = useRef(pinned);
  useEffect(() => {
    if (pinned) {
      cancelHide();
      setVisible(true);
    } else if (wasPinned.current && !inZone.current) {
      scheduleHide();
    }
    wasPinned.current = pinned;
  }, [pinned, cancelHide, scheduleHide]);

  useEffect(() => () => window.clearTimeout(timer.current), []);

  return { visible: visible || pinned, onPointerMove };
}
