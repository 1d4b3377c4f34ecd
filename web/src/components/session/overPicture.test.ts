import { afterEach, describe, expect, it, vi } from 'vitest';

import { floatingBoxes, scrollbarBoxes } from './overPicture';

// jsdom lays nothing out: each element's box is what its data-box says ("x y width height").
function giveBoxes() {
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const [x, y, width, height] = (this.getAttribute('data-box') ?? '0 0 0 0').split(' ').map(Number);
    return DOMRect.fromRect({ x, y, width, height });
  });
}

function screenWith(html: string): HTMLElement {
  const root = document.createElement('div');
  root.innerHTML = html;
  document.body.replaceChildren(root);
  return root;
}

const boxes = (root: Element) => floatingBoxes(root).map(({ left, top, width, height }) => [left, top, width, height]);

afterEach(() => {
  document.body.replaceChildren();
});

describe('floatingBoxes', () => {
  it('takes the marked elements shown, in page order, with their boxes as measured', () => {
    giveBoxes();
    const root = screenWith(`
      <div data-over-picture data-box="540.5 8 639.25 48.75"></div>
      <div data-box="0 0 1400 1000"><canvas data-box="0 0 1400 787.5"></canvas></div>
      <div><div data-over-picture data-box="16 954 251 30"></div><div data-over-picture data-box="275 954 380 30"></div></div>
    `);
    expect(boxes(root)).toEqual([
      [540.5, 8, 639.25, 48.75],
      [16, 954, 251, 30],
      [275, 954, 380, 30],
    ]);
  });

  it.each([
    { name: 'with the hidden attribute', hint: '<div data-over-picture hidden data-box="600 900 200 30"></div>' },
    { name: 'not displayed', hint: '<div data-over-picture style="display: none" data-box="600 900 200 30"></div>' },
    { name: 'invisible', hint: '<div data-over-picture style="visibility: hidden" data-box="600 900 200 30"></div>' },
    {
      name: 'in an invisible parent',
      hint: '<div style="visibility: hidden"><div data-over-picture data-box="600 900 200 30"></div></div>',
    },
    { name: 'fully transparent', hint: '<div data-over-picture style="opacity: 0" data-box="600 900 200 30"></div>' },
    {
      name: 'in a fully transparent parent',
      hint: '<div style="opacity: 0"><div data-over-picture data-box="600 900 200 30"></div></div>',
    },
    { name: 'in a parent not displayed', hint: '<div hidden><div data-over-picture data-box="600 900 200 30"></div></div>' },
    { name: 'of no width', hint: '<div data-over-picture data-box="600 900 0 30"></div>' },
    { name: 'of no height', hint: '<div data-over-picture data-box="600 900 200 0"></div>' },
  ])('skips an element $name', ({ hint }) => {
    giveBoxes();
    const root = screenWith(`<div data-over-picture data-box="16 954 251 30"></div>${hint}`);
    expect(boxes(root)).toEqual([[16, 954, 251, 30]]);
  });

  it('keeps an element that is fading (not yet fully transparent) or in a faded panel', () => {
    giveBoxes();
    const root = screenWith(`
      <div data-over-picture style="opacity: 0.05" data-box="540 8 640 48"></div>
      <div style="opacity: 0.3"><div data-over-picture data-box="16 954 251 30"></div></div>
    `);
    expect(boxes(root)).toEqual([
      [540, 8, 640, 48],
      [16, 954, 251, 30],
    ]);
  });

  it('finds nothing without a screen', () => {
    expect(floatingBoxes(null)).toEqual([]);
  });
});

describe('scrollbarBoxes', () => {
  /** A drawing area at (10, 20) of 1000×700 whose content leaves `client` of it. */
  function area(client: { width: number; height: number }) {
    const element = document.createElement('div');
    element.setAttribute('data-box', '10 20 1000 700');
    const sizes = { offsetWidth: 1000, offsetHeight: 700, clientWidth: client.width, clientHeight: client.height };
    for (const [name, value] of Object.entries(sizes)) Object.defineProperty(element, name, { value });
    return element;
  }

  it.each([
    { name: 'none without scrolling', client: { width: 1000, height: 700 }, bars: [] },
    { name: 'the right one when only the height scrolls', client: { width: 994, height: 700 }, bars: [[1004, 20, 6, 700]] },
    { name: 'the bottom one when only the width scrolls', client: { width: 1000, height: 694 }, bars: [[10, 714, 1000, 6]] },
    {
      name: 'both when both scroll',
      client: { width: 994, height: 694 },
      bars: [
        [1004, 20, 6, 700],
        [10, 714, 1000, 6],
      ],
    },
  ])('gives $name', ({ client, bars }) => {
    giveBoxes();
    const found = scrollbarBoxes(area(client)).map(({ left, top, width, height }) => [left, top, width, height]);
    expect(found).toEqual(bars);
  });
});
