import { describe, expect, it } from 'vitest';

import { normalizeCoords } from './coords';
import { boxOnScreen, pictureLayout, type ScalingMode } from './viewport';

const picture = { width: 1280, height: 720 };
const area = { width: 1000, height: 700 };
const areaOnScreen = { left: 20, top: 40 };

// Where the remote pixel (x, y) lies on screen when the picture's box is `box`: pixel edges are
// spread evenly over the box.
function screenPointOf(box: { left: number; top: number; width: number; height: number }, x: number, y: number) {
  return { x: box.left + (x / (picture.width - 1)) * box.width, y: box.top + (y / (picture.height - 1)) * box.height };
}

describe('pictureLayout', () => {
  it.each([
    ['fit', 1, { left: 0, top: (700 - 562.5) / 2, width: 1000, height: 562.5 }, area],
    ['fit', 2, { left: 0, top: (700 - 562.5) / 2, width: 1000, height: 562.5 }, area],
    ['fill', 1, { left: 0, top: 0, width: 1000, height: 700 }, area],
    ['fill', 2, { left: 0, top: 0, width: 1000, height: 700 }, area],
    // 1:1 at ratio 1 is larger than the area: from the corner, content scrolls.
    ['actual', 1, { left: 0, top: 0, width: 1280, height: 720 }, { width: 1280, height: 720 }],
    // 1:1 at ratio 2: 640 × 360 CSS pixels are 1280 × 720 device pixels, centred.
    ['actual', 2, { left: 180, top: 170, width: 640, height: 360 }, area],
  ] as const)('%s at device pixel ratio %i', (mode, ratio, box, content) => {
    const layout = pictureLayout(mode as ScalingMode, area, picture, ratio);
    expect(layout.box.left).toBeCloseTo(box.left, 9);
    expect(layout.box.top).toBeCloseTo(box.top, 9);
    expect(layout.box.width).toBeCloseTo(box.width, 9);
    expect(layout.box.height).toBeCloseTo(box.height, 9);
    expect(layout.content).toEqual(content);
  });

  it('shows one remote pixel per device pixel in 1:1 whatever the ratio', () => {
    for (const ratio of [1, 1.5, 2, 3]) {
      const { box } = pictureLayout('actual', area, picture, ratio);
      expect(box.width * ratio).toBeCloseTo(picture.width, 9);
      expect(box.height * ratio).toBeCloseTo(picture.height, 9);
    }
  });

  it('scrolls only the axis on which a 1:1 picture is larger', () => {
    const layout = pictureLayout('actual', { width: 1400, height: 500 }, picture, 1);
    expect(layout.box.left).toBe(60);
    expect(layout.box.top).toBe(0);
    expect(layout.content).toEqual({ width: 1400, height: 720 });
  });

  it('covers the area before the first frame gives the picture a size', () => {
    expect(pictureLayout('fit', area, { width: 0, height: 0 }, 2).box).toEqual({ left: 0, top: 0, ...area });
  });
});

describe('pointer mapping through the picture box', () => {
  const modes: ScalingMode[] = ['fit', 'actual', 'fill'];
  const cases = modes.flatMap((mode) => [1, 2].map((ratio) => [mode, ratio] as const));
  const remotePixels = [
    [0, 0],
    [1279, 719],
    [640, 360],
    [1, 718],
    [333, 100],
  ] as const;

  it.each(cases)('%s at ratio %i lands every remote pixel on itself', (mode, ratio) => {
    const layout = pictureLayout(mode, area, picture, ratio);
    // Scrolled to the far corner when the content scrolls at all.
    const scroll = { left: layout.content.width - area.width, top: layout.content.height - area.height };
    const box = boxOnScreen(layout, areaOnScreen, scroll);
    for (const [x, y] of remotePixels) {
      const point = screenPointOf(box, x, y);
      const mapped = normalizeCoords(point.x, point.y, box);
      // What the remote side makes of it: 0..65535 across its whole screen.
      expect(Math.round((mapped.x * (picture.width - 1)) / 65535)).toBe(x);
      expect(Math.round((mapped.y * (picture.height - 1)) / 65535)).toBe(y);
    }
  });

  it('maps the same screen point to different remote points in fit and fill', () => {
    const point = { x: areaOnScreen.left + 10, y: areaOnScreen.top + 30 };
    const fit = normalizeCoords(point.x, point.y, boxOnScreen(pictureLayout('fit', area, picture, 1), areaOnScreen, { left: 0, top: 0 }));
    const fill = normalizeCoords(point.x, point.y, boxOnScreen(pictureLayout('fill', area, picture, 1), areaOnScreen, { left: 0, top: 0 }));
    expect(fit.y).toBe(0); // above the fitted picture: clamped to its top edge
    expect(fill.y).toBe(Math.round((30 / 700) * 65535));
    expect(fit.x).toBe(fill.x);
  });

  it('follows the scroll position in 1:1', () => {
    const layout = pictureLayout('actual', area, picture, 1);
    const point = { x: areaOnScreen.left + 100, y: areaOnScreen.top + 100 };
    const top = normalizeCoords(point.x, point.y, boxOnScreen(layout, areaOnScreen, { left: 0, top: 0 }));
    const scrolled = normalizeCoords(point.x, point.y, boxOnScreen(layout, areaOnScreen, { left: 280, top: 20 }));
    expect(top).toEqual({ x: Math.round((100 / 1280) * 65535), y: Math.round((100 / 720) * 65535) });
    expect(scrolled).toEqual({ x: Math.round((380 / 1280) * 65535), y: Math.round((120 / 720) * 65535) });
  });
});
