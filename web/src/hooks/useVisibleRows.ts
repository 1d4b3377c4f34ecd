import { useLayoutEffect, useState, type RefObject } from 'react';

/** Rows drawn beyond each edge of the view, so the arrow keys always find the next row drawn. */
export const OVERSCAN_ROWS = 4;
const ROW_HEIGHT_GUESS = 61;
const FIRST_DRAW_ROWS = 24;

export interface VisibleRows {
  first: number;
  /** One past the last row drawn. */
  end: number;
  rowHeight: number;
}

function scrollingAncestor(element: HTMLElement | null): HTMLElement | null {
  for (let node = element?.parentElement ?? null; node; node = node.parentElement) {
    const { overflowY } = getComputedStyle(node);
    if (overflowY === 'auto' || overflowY === 'scroll') return node;
  }
  return null;
}

/**
 * Which of `count` equally tall rows of `panel` are in view (plus a margin), following the
 * scrolling of the area around it and the window's size. Only those are drawn: with hundreds of
 * machines, creating every row on each keystroke in the search field costs far more than a frame.
 */
export function useVisibleRows(panel: RefObject<HTMLElement | null>, count: number): VisibleRows {
  const [rows, setRows] = useState<VisibleRows>({ first: 0, end: Math.min(count, FIRST_DRAW_ROWS), rowHeight: ROW_HEIGHT_GUESS });

  useLayoutEffect(() => {
    const element = panel.current;
    const scroller = scrollingAncestor(element);
    const update = () => {
      if (!element) return;
      const drawnRow = element.querySelector<HTMLElement>('[data-testid="machine-entry"]');
      const measured = drawnRow?.getBoundingClientRect().height ?? 0;
      const rowHeight = measured > 0 ? measured : ROW_HEIGHT_GUESS;
      const top = element.getBoundingClientRect().top;
      const view = scroller?.getBoundingClientRect() ?? { top: 0, bottom: window.innerHeight };
      const viewBottom = view.bottom > view.top ? view.bottom : window.innerHeight;
      const first = Math.max(0, Math.min(count, Math.floor((view.top - top) / rowHeight) - OVERSCAN_ROWS));
      const end = Math.max(first, Math.min(count, Math.ceil((viewBottom - top) / rowHeight) + OVERSCAN_ROWS));
      setRows((previous) =>
        previous.first === first && previous.end === end && previous.rowHeight === rowHeight ? previous : { first, end, rowHeight },
      );
    };
    update();
    const target: HTMLElement | Window = scroller ?? window;
    target.addEventListener('scroll', update, { passive: true });
    window.addEventListener('resize', update);
    return () => {
      target.removeEventListener('scroll', update);
      window.removeEventListener('resize', update);
    };
  }, [panel, count]);

  return { ...rows, first: Math.min(rows.first, count), end: Math.min(rows.end, count) };
}
