import { useCallback, useEffect, useRef, useState } from 'react';

export const CONTROLS_HIDE_DELAY_MS = 3000;

/** Visible at first; every pointer movement shows them and restarts one 3000 ms hide timer. */
export function useControlsVisibility() {
  const [visible, setVisible] = useState(true);
  const timer = useRef<number | undefined>(undefined);

  const onPointerMove = useCallback(() => {
    setVisible(true);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setVisible(false), CONTROLS_HIDE_DELAY_MS);
  }, []);

  useEffect(() => () => window.clearTimeout(timer.current), []);

  return { visible, onPointerMove };
}
