import { afterEach, describe, expect, it, vi } from 'vitest';

import { MotionWatch } from './motionWatch';

/** A transition or animation event as the browser sends it, bubbling from `target`. */
function motion(target: Element, type: string, name: string) {
  const event = new Event(type, { bubbles: true });
  Object.defineProperty(event, type.startsWith('transition') ? 'propertyName' : 'animationName', { value: name });
  target.dispatchEvent(event);
}

function setUp() {
  const root = document.createElement('div');
  root.innerHTML = `
    <div id="toolbar"></div>
    <div id="panel"></div>
    <span id="dot" style="animation-name: pulse; animation-iteration-count: infinite"></span>
    <span id="pop" style="animation-name: pop; animation-iteration-count: 1"></span>`;
  document.body.replaceChildren(root);
  const changed = vi.fn();
  let now = 0;
  const watch = new MotionWatch(root, changed, () => now);
  const element = (id: string) => root.querySelector(`#${id}`)!;
  return { root, watch, changed, element, later: (ms: number) => (now += ms) };
}

afterEach(() => {
  document.body.replaceChildren();
});

describe('MotionWatch', () => {
  it('moves from the first transition run until the last one ends, property by property', () => {
    const { watch, changed, element } = setUp();
    expect(watch.moving).toBe(false);
    motion(element('toolbar'), 'transitionrun', 'opacity');
    motion(element('toolbar'), 'transitionrun', 'translate');
    motion(element('panel'), 'transitionrun', 'opacity');
    expect(watch.moving).toBe(true);
    motion(element('toolbar'), 'transitionend', 'opacity');
    motion(element('panel'), 'transitioncancel', 'opacity');
    expect(watch.moving).toBe(true); // the toolbar still slides
    motion(element('toolbar'), 'transitionend', 'translate');
    expect(watch.moving).toBe(false);
    // Every start and end is a moment to measure.
    expect(changed).toHaveBeenCalledTimes(6);
  });

  it('counts a finite animation, and not an endless one that cycles in place', () => {
    const { watch, changed, element } = setUp();
    motion(element('dot'), 'animationstart', 'pulse');
    expect(watch.moving).toBe(false);
    expect(changed).not.toHaveBeenCalled();
    motion(element('pop'), 'animationstart', 'pop');
    expect(watch.moving).toBe(true);
    motion(element('pop'), 'animationend', 'pop');
    expect(watch.moving).toBe(false);
  });

  it('stops for an element taken out of the page mid-way, and for one whose end never came', () => {
    const { watch, element, later } = setUp();
    const toolbar = element('toolbar');
    motion(toolbar, 'transitionrun', 'opacity');
    toolbar.remove();
    expect(watch.moving).toBe(false);

    motion(element('panel'), 'transitionrun', 'opacity');
    later(4000);
    expect(watch.moving).toBe(true);
    later(1001);
    expect(watch.moving).toBe(false);
  });

  it('hears nothing once closed', () => {
    const { watch, changed, element } = setUp();
    watch.close();
    motion(element('toolbar'), 'transitionrun', 'opacity');
    expect(watch.moving).toBe(false);
    expect(changed).not.toHaveBeenCalled();
  });
});
