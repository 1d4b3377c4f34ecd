import { fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  apiGetConnectionStats,
  apiGetPictureFigures,
  apiGetPicturePath,
  apiSetPictureArea,
  apiStartStream,
  type PictureFigures,
} from '../lib/api';
import { renderPage, resetStores, signIn } from '../test/renderPage';

vi.mock('../lib/api', async () => (await import('../test/apiMock')).fakeApi());

const picturePath = vi.mocked(apiGetPicturePath);
const setArea = vi.mocked(apiSetPictureArea);
const figures = vi.mocked(apiGetPictureFigures);
const startStream = vi.mocked(apiStartStream);
const connectionStats = vi.mocked(apiGetConnectionStats);

// The window decoder's counts as the backend answers them; a test moves them on.
let current: PictureFigures;
const counts = (change: Partial<PictureFigures>) => (current = { ...current, ...change });

// Any page decoder made in native mode is a fault: this one only counts.
const decodersMade = vi.fn();
class CountingDecoder {
  state = 'unconfigured';
  decodeQueueSize = 0;
  constructor() {
    decodersMade();
  }
  configure() {}
  decode() {}
  close() {}
}

beforeEach(() => {
  resetStores();
  signIn('http://server:1');
  current = {
    received: 40,
    decoded: 38,
    skipped: 0,
    waits: 1,
    decoder_errors: 0,
    width: 0,
    height: 0,
    waiting_for_key_frame: false,
    painted: 0,
  };
  picturePath.mockReset().mockResolvedValue({ path: 'native', reason: 'KV_PICTURE=native' });
  figures.mockReset().mockImplementation(async () => current);
  setArea.mockReset().mockResolvedValue(true);
  startStream.mockReset().mockResolvedValue(null);
  connectionStats.mockReset().mockResolvedValue(null);
  decodersMade.mockClear();
  vi.stubGlobal('VideoDecoder', CountingDecoder);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const view = () => screen.getByTestId('session-view');
const videoCanvas = () => screen.getByTestId('video-canvas') as HTMLCanvasElement;

describe('session screen when the window draws the picture', () => {
  it('makes no page decoder, sizes the canvases from the figures, and keeps the page path\'s black background', async () => {
    renderPage('/session/m2?sessionId=s-1');
    await waitFor(() => expect(view()).toHaveAttribute('data-picture', 'native'));
    expect(document.documentElement.dataset.picture).toBe('native');
    // The window paints the picture over the page: nothing under it needs to be see-through.
    expect(view()).toHaveClass('bg-black');

    counts({ received: 70, decoded: 68, width: 1280, height: 720 });
    await waitFor(() => expect([videoCanvas().width, videoCanvas().height]).toEqual([1280, 720]));
    const cursor = screen.getByTestId('cursor-canvas') as HTMLCanvasElement;
    expect([cursor.width, cursor.height]).toEqual([1280, 720]);
    expect(decodersMade).not.toHaveBeenCalled();
  });

  it('says "Receiving frames" when the window decoder receives video, not before', async () => {
    renderPage('/session/m2?sessionId=s-1');
    await waitFor(() => expect(view()).toHaveAttribute('data-status', 'Stream connected'));
    await new Promise((resolve) => setTimeout(resolve, 450));
    expect(view()).toHaveAttribute('data-status', 'Stream connected');

    counts({ received: 41 });
    await waitFor(() => expect(view()).toHaveAttribute('data-status', 'Receiving frames'));
  });

  it('reports the area shown, and shown:false once the screen is left', async () => {
    const page = renderPage('/session/m2?sessionId=s-1');
    await waitFor(() => expect(setArea).toHaveBeenCalled());
    expect(setArea.mock.lastCall?.[0]).toMatchObject({ shown: true, dimmed: false });

    page.unmount();
    expect(setArea.mock.lastCall?.[0]).toMatchObject({ shown: false });
    expect(document.documentElement.dataset.picture).toBeUndefined();
  });
});

describe('session screen when the window draws the picture: what floats over it', () => {
  // jsdom lays nothing out: these elements get boxes, every other one has none.
  const boxes: Record<string, DOMRect> = {
    'view-only-badge': DOMRect.fromRect({ x: 16, y: 16, width: 265, height: 30 }),
    'session-toolbar': DOMRect.fromRect({ x: 357, y: 8, width: 686.125, height: 47.75 }),
    'stream-figures': DOMRect.fromRect({ x: 16, y: 954, width: 259.25, height: 30 }),
  };
  const giveBoxes = () =>
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      return boxes[this.getAttribute('data-testid') ?? ''] ?? DOMRect.fromRect();
    });
  const floating = () => setArea.mock.lastCall?.[0].floating;

  it('reports the rectangles of the floating elements shown, and again when one comes or goes', async () => {
    giveBoxes();
    renderPage('/session/m2?sessionId=s-1');
    await waitFor(() =>
      expect(floating()).toEqual([
        { x: 357, y: 8, width: 686.125, height: 47.75 },
        { x: 16, y: 954, width: 259.25, height: 30 },
      ]),
    );

    fireEvent.click(screen.getByRole('button', { name: 'View only' }));
    await waitFor(() => expect(floating()?.[0]).toEqual({ x: 16, y: 16, width: 265, height: 30 }));
    expect(floating()).toHaveLength(3);
  });

  it.each([
    { name: "the window decoder's time per picture", timeUs: (decoded: number) => decoded * 4500, shown: 'decode 4.5 ms' },
    { name: 'unknown from a backend that does not say', timeUs: () => undefined, shown: 'decode –' },
  ])('shows as decode time $name', async ({ timeUs, shown }) => {
    connectionStats.mockResolvedValue({ rtt_ms: 10, video_dropped: 0 });
    counts({ decode_time_us: timeUs(current.decoded) });
    renderPage('/session/m2?sessionId=s-1');
    await waitFor(() => expect(view()).toHaveAttribute('data-picture', 'native'));

    counts({ received: 70, decoded: current.decoded + 30, decode_time_us: timeUs(current.decoded + 30) });
    await waitFor(() => expect(screen.getByTestId('stream-figures')).toHaveTextContent('30 frames'));
    // A sample of the connection's figures taken after the pictures came.
    const asked = connectionStats.mock.calls.length;
    await waitFor(() => expect(connectionStats.mock.calls.length).toBeGreaterThan(asked), { timeout: 5000 });
    await waitFor(() => expect(screen.getByTestId('decode-time')).toHaveTextContent(shown));
    expect(screen.getByTestId('decode-time')).toHaveAttribute(
      'title',
      "Mean time the window's decoder took per picture lately, decoding and conversion",
    );
  });
});

describe('session screen when the page draws the picture', () => {
  it.each([
    { name: 'the answer is "page"', answer: () => picturePath.mockResolvedValue({ path: 'page', reason: 'no window' }) },
    { name: 'the call fails', answer: () => picturePath.mockRejectedValue(new Error('Unknown command: get_picture_path')) },
  ])('when $name: its own decoder, no area, no figures polled', async ({ answer }) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    answer();
    renderPage('/session/m2?sessionId=s-1');
    await waitFor(() => expect(decodersMade).toHaveBeenCalledTimes(1));
    await new Promise((resolve) => setTimeout(resolve, 300));
    expect(view()).toHaveAttribute('data-picture', 'page');
    expect(view()).toHaveClass('bg-black');
    expect(setArea).not.toHaveBeenCalled();
    expect(figures).not.toHaveBeenCalled();
  });
});
