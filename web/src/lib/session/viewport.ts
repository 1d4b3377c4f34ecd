// Where the remote picture sits on screen in each scaling mode. The video and cursor canvases are
// laid out exactly over this box, so a pointer position maps to the remote screen through the
// canvas's own on-screen rectangle in every mode.
import { fittedRect, type Rect } from './coords';

/**
 * fit: the whole picture, aspect kept, centred (bars at two sides).
 * actual: one remote pixel per device pixel ("1:1"), centred when smaller than the area, else
 *   from the top-left corner with the area scrolling.
 * fill: stretched over the whole area.
 */
export type ScalingMode = 'fit' | 'actual' | 'fill';
export const SCALING_MODES: readonly ScalingMode[] = ['fit', 'actual', 'fill'];

export interface Size {
  width: number;
  height: number;
}

export interface PictureLayout {
  /** The picture's box in CSS pixels, relative to the area's scrollable content. */
  box: Rect;
  /** The size of the scrollable content: the area itself unless a 1:1 picture is larger. */
  content: Size;
}

export function pictureLayout(mode: ScalingMode, area: Size, picture: Size, devicePixelRatio: number): PictureLayout {
  const whole = { left: 0, top: 0, width: area.width, height: area.height };
  if (mode === 'fill' || picture.width <= 0 || picture.height <= 0) return { box: whole, content: area };
  if (mode === 'fit') return { box: fittedRect(whole, picture.width, picture.height), content: area };
  const ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
  const width = picture.width / ratio;
  const height = picture.height / ratio;
  return {
    box: {
      left: width < area.width ? (area.width - width) / 2 : 0,
      top: height < area.height ? (area.height - height) / 2 : 0,
      width,
      height,
    },
    content: { width: Math.max(area.width, width), height: Math.max(area.height, height) },
  };
}

/** The box on screen: the area's position on screen minus how far its content is scrolled. */
export function boxOnScreen(layout: PictureLayout, areaOnScreen: { left: number; top: number }, scroll: { left: number; top: number }): Rect {
  return {
    left: areaOnScreen.left + layout.box.left - scroll.left,
    top: areaOnScreen.top + layout.box.top - scroll.top,
    width: layout.box.width,
    height: layout.box.height,
  };
}
