// Where the window draws the picture in native mode, from the page's own layout: the video
// canvas's box (the whole picture is scaled into it) cut to the drawing area's box, less the
// rectangles of the page's elements that float over it.
import type { CssBox, PictureArea } from '../api';

/** What getBoundingClientRect() gives; CSS pixels from the web view's top-left. */
export interface RectLike {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface AreaInput {
  /** The video canvas's box; null while it is not in the page. */
  canvas: RectLike | null;
  /** The drawing area's box; null while it is not in the page. */
  drawingArea: RectLike | null;
  /** The boxes of the page's elements shown over the picture, in the page's order. */
  floating: readonly RectLike[];
  deviceScale: number;
  /** The downgrade guard holds the picture back. */
  held: boolean;
  dimmed: boolean;
}

/** The most floating rectangles set_picture_area takes. */
export const MAX_FLOATING_BOXES = 32;

const NO_BOX: CssBox = { x: 0, y: 0, width: 0, height: 0 };

export const boxOf = (rect: RectLike): CssBox => ({ x: rect.left, y: rect.top, width: rect.width, height: rect.height });

export function pictureArea({
  canvas,
  drawingArea,
  floating,
  deviceScale,
  held,
  dimmed,
}: AreaInput): PictureArea {
  const placed = canvas !== null && drawingArea !== null;
  return {
    shown: placed && !held,
    box: canvas ? boxOf(canvas) : NO_BOX,
    clip: drawingArea ? boxOf(drawingArea) : NO_BOX,
    device_scale: deviceScale > 0 ? deviceScale : 1,
    dimmed,
    // The screen has far fewer; a list cut short leaves the last ones under the picture.
    floating: floating.slice(0, MAX_FLOATING_BOXES).map(boxOf),
  };
}

/** The area of a screen that has been left: nothing is drawn. */
export const leftArea = (last: PictureArea | null): PictureArea => ({
  ...(last ??
    pictureArea({
      canvas: null,
      drawingArea: null,
      floating: [],
      deviceScale: 1,
      held: false,
      dimmed: false,
    })),
  shown: false,
  floating: [],
});

const sameBox = (a: CssBox, b: CssBox) => a.x === b.x && a.y === b.y && a.width === b.width && a.height === b.height;

const sameBoxes = (a: readonly CssBox[], b: readonly CssBox[]) =>
  a.length === b.length && a.every((box, i) => sameBox(box, b[i]));

export const sameArea = (a: PictureArea, b: PictureArea): boolean =>
  a.shown === b.shown &&
  sameBox(a.box, b.box) &&
  sameBox(a.clip, b.clip) &&
  a.device_scale === b.device_scale &&
  a.dimmed === b.dimmed &&
  sameBoxes(a.floating, b.floating);
