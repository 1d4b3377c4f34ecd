// The session screen's elements that float over the picture. When the window draws the picture,
// it paints over the page except inside these elements' rectangles, so each one that is shown must
// be measured and reported (set_picture_area's `floating`).
import type { RectLike } from '../../lib/session/pictureArea';

/** The attribute that marks an element floating over the picture. */
export const OVER_PICTURE_ATTRIBUTE = 'data-over-picture';

/** Spread on a floating element: `<div {...overPicture}>`. */
export const overPicture = { [OVER_PICTURE_ATTRIBUTE]: '' } as const;

/** The boxes of the marked elements under `root` that are shown now, in document order. */
export function floatingBoxes(root: Element | null): RectLike[] {
  if (!root) return [];
  const boxes: RectLike[] = [];
  for (const element of root.querySelectorAll(`[${OVER_PICTURE_ATTRIBUTE}]`)) {
    const box = element.getBoundingClientRect();
    if (box.width > 0 && box.height > 0 && isShown(element, root)) boxes.push(box);
  }
  return boxes;
}

/**
 * The drawing area's scroll bars (1:1 with a picture larger than the window): page pixels inside
 * the clip that the picture must leave alone. The drawing area has no border.
 */
export function scrollbarBoxes(area: HTMLElement | null): RectLike[] {
  if (!area) return [];
  const box = area.getBoundingClientRect();
  const barWidth = area.offsetWidth - area.clientWidth;
  const barHeight = area.offsetHeight - area.clientHeight;
  const bars: RectLike[] = [];
  if (barWidth > 0) {
    bars.push({ left: box.left + area.clientWidth, top: box.top, width: barWidth, height: box.height });
  }
  if (barHeight > 0) {
    bars.push({ left: box.left, top: box.top + area.clientHeight, width: box.width, height: barHeight });
  }
  return bars;
}

function isShown(element: Element, root: Element): boolean {
  // Visibility is inherited, so the element's own value covers its ancestors'; display and opacity
  // are not, so an ancestor up to the root can hide it too.
  if (getComputedStyle(element).visibility !== 'visible') return false;
  for (let node: Element | null = element; node !== null; node = node.parentElement) {
    const style = getComputedStyle(node);
    if (style.display === 'none' || Number(style.opacity) === 0) return false;
    if (node === root) break;
  }
  return true;
}
