import { screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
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
    expect(setArea.mock.lastCall?.[0]).toMatchObject({ shown: true, dimmed: false, page_copy: false });

    page.unmount();
    expect(setArea.mock.lastCall?.[0]).toMatchObject({ shown: false, page_copy: false });
    expect(document.documentElement.dataset.picture).toBeUndefined();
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
