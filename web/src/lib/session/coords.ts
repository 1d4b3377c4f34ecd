// Pointer positions to the 0..65535 range the remote side expects across its whole screen.

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * The rectangle the picture occupies inside an element that shows a bitmap of
 * pictureWidth × pictureHeight with `object-fit: contain` (centred, bars at two sides).
 * Mapping over this rectangle instead of the element's box keeps a point of the picture
 * on the same remote point whatever the window's shape.
 */
export function fittedRect(box: Rect, pictureWidth: number, pictureHeight: number): Rect {
  if (pictureWidth <= 0 || pictureHeight <= 0 || box.width <= 0 || box.height <= 0) return box;
  const scale = Math.min(box.width / pictureWidth, box.height / pictureHeight);
  const width = pictureWidth * scale;
  const height = pictureHeight * scale;
  return {
    left: box.left + (box.width - width) / 2,
    top: box.top + (box.height - height) / 2,
    width,
    height,
  };
}

/** Rounds to the nearest integer, halves towards +infinity. */
export function roundHalfUp(value: number): number {
  return Math.floor(value + 0.5);
}

function toAxis(position: number, start: number, length: number): number {
  if (length <= 0) return 0;
  const rel = Math.min(1, Math.max(0, (position - start) / length));
  return roundHalfUp(rel * 65535);
}

/** Page coordinates to 0..65535 over `rect`; points outside it are clamped to its edges. */
export function normalizeCoords(pageX: number, pageY: number, rect: Rect): { x: number; y: number } {
  return { x: toAxis(pageX, rect.left, rect.width), y: toAxis(pageY, rect.top, rect.height) };
}

/** Whether a page point lies inside `rect` (its edges included). */
export function insideRect(pageX: number, pageY: number, rect: Rect): boolean {
  return pageX >= rect.left && pageX <= rect.left + rect.width && pageY >= rect.top && pageY <= rect.top + rect.height;
}

/**
 * The on-screen rectangle of the picture a video canvas shows fitted (`object-fit: contain`), or
 * null while no frame has sized it. The frame handler sets the canvas's size from each decoded
 * frame, which writes its `width` attribute; until then the canvas has the default 300 × 150,
 * which says nothing about the remote screen.
 */
export function videoPictureRect(canvas: HTMLCanvasElement): Rect | null {
  if (!canvas.hasAttribute('width') || canvas.width <= 0 || canvas.height <= 0) return null;
  return fittedRect(canvas.getBoundingClientRect(), canvas.width, canvas.height);
}

/**
 * The on-screen rectangle of a video canvas laid out exactly over the picture's box (each scaling
 * mode places that box; "fill" changes its aspect), or null while no frame has sized it.
 */
export function canvasPictureRect(canvas: HTMLCanvasElement): Rect | null {
  if (!canvas.hasAttribute('width') || canvas.width <= 0 || canvas.height <= 0) return null;
  return canvas.getBoundingClientRect();
}
