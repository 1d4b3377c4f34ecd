import { act, render, screen, waitFor } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { apiSetPictureArea } from '../../lib/api';
import { overPicture } from './overPicture';
import { usePictureArea } from './usePictureArea';

vi.mock('../../lib/api', async () => (await import('../../test/apiMock')).fakeApi());

const setArea = vi.mocked(apiSetPictureArea);

// Animation frames run when a test says so.
let frames: FrameRequestCallback[] = [];
function runFrame() {
  const due = frames;
  frames = [];
  act(() => due.forEach((callback) => callback(0)));
}

// jsdom lays nothing out: each element's box is what its data-box says ("x y width height").
const boxOf = (element: Element) => {
  const [x, y, width, height] = (element.getAttribute('data-box') ?? '0 0 0 0').split(' ').map(Number);
  return DOMRect.fromRect({ x, y, width, height });
};
const place = (testId: string, box: string) => screen.getByTestId(testId).setAttribute('data-box', box);

function SessionScreen() {
  const view = useRef<HTMLDivElement>(null);
  const area = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  usePictureArea({
    enabled: true,
    sessionView: view,
    videoCanvas: canvas,
    drawingArea: area,
    deviceScale: 1,
    held: false,
    dimmed: false,
  });
  return (
    <div ref={view} data-testid="view">
      <div ref={area} data-box="0 0 1400 1000">
        <canvas ref={canvas} data-box="0 106.25 1400 787.5" />
      </div>
      <div data-testid="toolbar" data-box="380 8 640 48" {...overPicture} />
      <div data-testid="hint" data-box="560 920 280 30" {...overPicture} />
    </div>
  );
}

const lastFloating = () => setArea.mock.lastCall?.[0].floating.map(({ x, y, width, height }) => [x, y, width, height]);

beforeEach(() => {
  frames = [];
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
  vi.stubGlobal('cancelAnimationFrame', () => {});
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    return boxOf(this);
  });
  setArea.mockReset().mockResolvedValue(true);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('usePictureArea with floating elements', () => {
  it('sends the picture with the floating rectangles once, and nothing while nothing changes', () => {
    render(<SessionScreen />);
    runFrame();
    expect(setArea).toHaveBeenCalledTimes(1);
    expect(setArea.mock.lastCall?.[0]).toMatchObject({
      shown: true,
      box: { x: 0, y: 106.25, width: 1400, height: 787.5 },
      clip: { x: 0, y: 0, width: 1400, height: 1000 },
    });
    expect(lastFloating()).toEqual([
      [380, 8, 640, 48],
      [560, 920, 280, 30],
    ]);

    act(() => void window.dispatchEvent(new Event('resize')));
    runFrame();
    expect(setArea).toHaveBeenCalledTimes(1);
    expect(frames).toEqual([]);
  });

  it('measures again when the page hides, shows or adds a floating element', async () => {
    render(<SessionScreen />);
    runFrame();

    screen.getByTestId('hint').hidden = true;
    await waitFor(() => expect(frames).toHaveLength(1));
    runFrame();
    expect(lastFloating()).toEqual([[380, 8, 640, 48]]);

    const notice = document.createElement('div');
    notice.setAttribute('data-over-picture', '');
    notice.setAttribute('data-box', '1200 64 184 40');
    screen.getByTestId('view').append(notice);
    await waitFor(() => expect(frames).toHaveLength(1));
    runFrame();
    expect(lastFloating()).toEqual([
      [380, 8, 640, 48],
      [1200, 64, 184, 40],
    ]);
    expect(setArea).toHaveBeenCalledTimes(3);
  });

  it('measures again when the pointer enters an element, which can show one by hover alone', () => {
    render(<SessionScreen />);
    // Shown by a :hover rule, which changes nothing the page watches: here, only its box.
    place('hint', '560 920 0 0');
    runFrame();
    expect(lastFloating()).toEqual([[380, 8, 640, 48]]);
    place('hint', '560 920 280 30');
    expect(frames).toEqual([]);

    act(() => void screen.getByTestId('toolbar').dispatchEvent(new MouseEvent('mouseover', { bubbles: true })));
    runFrame();
    expect(lastFloating()).toContainEqual([560, 920, 280, 30]);
  });

  it('follows a sliding element in every frame until its transition ends, then stops asking for frames', () => {
    render(<SessionScreen />);
    runFrame();
    const toolbar = screen.getByTestId('toolbar');
    act(() => void toolbar.dispatchEvent(new Event('transitionrun', { bubbles: true })));

    // Nothing but the transition tells the page that the toolbar moves.
    for (const top of [-4, -20, -40]) {
      place('toolbar', `380 ${top} 640 48`);
      runFrame();
      expect(lastFloating()?.[0]).toEqual([380, top, 640, 48]);
    }

    act(() => void toolbar.dispatchEvent(new Event('transitionend', { bubbles: true })));
    place('toolbar', '380 -48 640 48');
    runFrame();
    expect(lastFloating()?.[0]).toEqual([380, -48, 640, 48]);
    expect(frames).toEqual([]);
  });

  it('says shown:false with nothing floating once the screen is left', () => {
    const { unmount } = render(<SessionScreen />);
    runFrame();
    unmount();
    expect(setArea.mock.lastCall?.[0]).toMatchObject({ shown: false, floating: [] });
  });
});
