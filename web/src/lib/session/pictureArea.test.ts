import { describe, expect, it } from 'vitest';

import { MAX_FLOATING_BOXES, leftArea, pictureArea, sameArea, type AreaInput } from './pictureArea';

const canvas = { left: 160.5, top: 90, width: 1280, height: 720 };
const drawingArea = { left: 0, top: 0, width: 1600, height: 900 };
const toolbar = { left: 480.25, top: 8, width: 639.5, height: 48.75 };
const figures = { left: 16, top: 852, width: 251, height: 30 };
const base: AreaInput = {
  canvas,
  drawingArea,
  floating: [toolbar, figures],
  deviceScale: 2,
  held: false,
  dimmed: false,
};

describe('pictureArea', () => {
  it('turns the canvas box into the picture box, the drawing area into the clip and the floating boxes into theirs, unrounded', () => {
    expect(pictureArea(base)).toEqual({
      shown: true,
      box: { x: 160.5, y: 90, width: 1280, height: 720 },
      clip: { x: 0, y: 0, width: 1600, height: 900 },
      device_scale: 2,
      dimmed: false,
      floating: [
        { x: 480.25, y: 8, width: 639.5, height: 48.75 },
        { x: 16, y: 852, width: 251, height: 30 },
      ],
    });
  });

  it('reports no floating rectangle when nothing floats, and at most as many as the window takes, first ones first', () => {
    expect(pictureArea({ ...base, floating: [] }).floating).toEqual([]);
    const many = Array.from({ length: MAX_FLOATING_BOXES + 3 }, (_, i) => ({ left: i, top: 0, width: 10, height: 10 }));
    const floating = pictureArea({ ...base, floating: many }).floating;
    expect(floating).toHaveLength(MAX_FLOATING_BOXES);
    expect(floating.map((box) => box.x)).toEqual(many.slice(0, MAX_FLOATING_BOXES).map((rect) => rect.left));
  });

  it('keeps a box scrolled partly out of the drawing area as it is (1:1): the clip cuts it', () => {
    const scrolled = pictureArea({ ...base, canvas: { left: -300, top: -40, width: 1920, height: 1080 } });
    expect(scrolled.box).toEqual({ x: -300, y: -40, width: 1920, height: 1080 });
    expect(scrolled.clip).toEqual({ x: 0, y: 0, width: 1600, height: 900 });
  });

  it.each([
    { name: 'held back by the downgrade guard', change: { held: true }, shown: false },
    { name: 'no canvas in the page', change: { canvas: null }, shown: false },
    { name: 'no drawing area in the page', change: { drawingArea: null }, shown: false },
    { name: 'dimmed while the connection is lost', change: { dimmed: true }, shown: true },
  ])('$name: shown is $shown', ({ change, shown }) => {
    const area = pictureArea({ ...base, ...change });
    expect(area.shown).toBe(shown);
    expect(area.dimmed).toBe(change.dimmed ?? false);
  });

  it('reads an unknown device scale as 1', () => {
    expect(pictureArea({ ...base, deviceScale: 0 }).device_scale).toBe(1);
  });
});

describe('sameArea', () => {
  it.each([
    { name: 'a moved box', change: { canvas: { ...canvas, left: 161 } } },
    { name: 'a resized clip', change: { drawingArea: { ...drawingArea, height: 899 } } },
    { name: 'another device scale', change: { deviceScale: 1 } },
    { name: 'held', change: { held: true } },
    { name: 'dimmed', change: { dimmed: true } },
    { name: 'a floating element moved', change: { floating: [{ ...toolbar, top: 7.5 }, figures] } },
    { name: 'a floating element resized', change: { floating: [toolbar, { ...figures, width: 252 }] } },
    {
      name: 'a floating element shown',
      change: { floating: [toolbar, figures, { left: 600, top: 850, width: 200, height: 30 }] },
    },
    { name: 'a floating element hidden', change: { floating: [figures] } },
    { name: 'the floating elements in another order', change: { floating: [figures, toolbar] } },
  ])('tells $name apart', ({ change }) => {
    expect(sameArea(pictureArea(base), pictureArea({ ...base, ...change }))).toBe(false);
  });

  it('finds two measurements of an unchanged layout the same', () => {
    const again = { ...base, canvas: { ...canvas }, floating: [{ ...toolbar }, { ...figures }] };
    expect(sameArea(pictureArea(base), pictureArea(again))).toBe(true);
  });
});

describe('leftArea', () => {
  it('keeps the last boxes but draws nothing and leaves nothing floating', () => {
    const left = leftArea(pictureArea(base));
    expect(left).toMatchObject({ shown: false, box: { x: 160.5, width: 1280 }, floating: [] });
  });

  it('says shown:false even when nothing was sent before', () => {
    expect(leftArea(null)).toMatchObject({ shown: false, box: { width: 0, height: 0 }, floating: [] });
  });
});
