import type { Page } from 'playwright-core';

/** One element of the session screen marked as floating over the picture, as the browser lays it out. */
export interface FloatingElement {
  /** Its test id, else its role. */
  name: string;
  x: number;
  y: number;
  width: number;
  height: number;
  background: string;
  backdropFilter: string;
}

/** The marked elements shown now (of some size, displayed, visible, not fully transparent), in page order. */
export function shownFloating(page: Page): Promise<FloatingElement[]> {
  return page.evaluate(() =>
    [...document.querySelectorAll('[data-over-picture]')].flatMap((element) => {
      const box = element.getBoundingClientRect();
      const shown = element.checkVisibility({ opacityProperty: true, visibilityProperty: true });
      if (box.width === 0 || box.height === 0 || !shown) return [];
      const style = getComputedStyle(element);
      return [
        {
          name: element.getAttribute('data-testid') ?? element.getAttribute('role') ?? element.tagName,
          x: box.x,
          y: box.y,
          width: box.width,
          height: box.height,
          background: style.backgroundColor,
          backdropFilter: style.backdropFilter,
        },
      ];
    }),
  );
}

/** The pairs of elements whose boxes share more than an edge, as "a × b". */
export function overlapping(elements: readonly FloatingElement[]): string[] {
  const pairs: string[] = [];
  elements.forEach((a, i) => {
    for (const b of elements.slice(i + 1)) {
      const across = a.x < b.x + b.width && b.x < a.x + a.width;
      const down = a.y < b.y + b.height && b.y < a.y + a.height;
      if (across && down) pairs.push(`${a.name} × ${b.name}`);
    }
  });
  return pairs;
}

/** The alpha of a computed colour: "rgb(…)" is opaque, "rgba(…, a)" and "…(… / a)" say theirs. */
export function alphaOf(colour: string): number {
  const slash = colour.match(/\/\s*([\d.]+%?)\s*\)$/);
  if (slash) return slash[1].endsWith('%') ? Number(slash[1].slice(0, -1)) / 100 : Number(slash[1]);
  const rgba = colour.match(/^rgba\(.*,\s*([\d.]+)\)$/);
  return rgba ? Number(rgba[1]) : 1;
}
