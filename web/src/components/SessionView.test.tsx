import { screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { apiCreateSession, apiGetFrame, apiStartStream, apiStopStream } from '../lib/api';
import { FETCHES_IN_FLIGHT } from './session/streamConnection';
import { renderPage, resetStores, signIn } from '../test/renderPage';

vi.mock('../lib/api', async () => (await import('../test/apiMock')).fakeApi());

const startStream = vi.mocked(apiStartStream);
const stopStream = vi.mocked(apiStopStream);
const getFrame = vi.mocked(apiGetFrame);
const createSession = vi.mocked(apiCreateSession);

// A start_stream call that answers when the test says so.
function pendingStart() {
  let connect: () => void = () => {};
  startStream.mockImplementationOnce(() => new Promise<null>((resolve) => (connect = () => resolve(null))));
  return () => connect();
}

beforeEach(() => {
  resetStores();
  signIn('http://server:1');
  startStream.mockReset();
  getFrame.mockReset().mockImplementation(() => new Promise(() => {}));
  stopStream.mockClear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe('session screen left while its stream is starting', () => {
  it('stops the connection that start_stream opens after the screen was left', async () => {
    const connect = pendingStart();
    const page = renderPage('/session/m2?sessionId=s-1');
    await waitFor(() => expect(startStream).toHaveBeenCalledWith('http://server:1', 'tok', 's-1'));
    page.unmount();
    expect(stopStream).toHaveBeenCalledTimes(1); // the teardown's, before the connection exists

    connect();
    await waitFor(() => expect(stopStream).toHaveBeenCalledTimes(2));
  });

  it('leaves the connection alone when a newer session screen has started its own stream', async () => {
    const connectFirst = pendingStart();
    const first = renderPage('/session/m2?sessionId=s-1');
    await waitFor(() => expect(startStream).toHaveBeenCalledTimes(1));
    first.unmount();
    pendingStart();
    renderPage('/session/m4?sessionId=s-2');
    await waitFor(() => expect(startStream).toHaveBeenLastCalledWith('http://server:1', 'tok', 's-2'));

    connectFirst();
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(stopStream).toHaveBeenCalledTimes(1); // only the first screen's teardown
  });
});

describe('session screen status while the stream starts and ends', () => {
  const status = () => screen.getByTestId('session-view').getAttribute('data-status');

  it('shows "Starting stream..." until start_stream answers, then "Stream connected", and tries again at once when the stream ends', async () => {
    createSession.mockImplementationOnce(() => new Promise(() => {}));
    const connect = pendingStart();
    let endStream: () => void = () => {};
    getFrame.mockImplementationOnce(() => new Promise<string | null>((resolve) => (endStream = () => resolve(null))));
    renderPage('/session/m2?sessionId=s-1');

    await waitFor(() => expect(status()).toBe('Starting stream...'));
    expect(getFrame).not.toHaveBeenCalled();
    connect();
    await waitFor(() => expect(status()).toBe('Stream connected'));
    await waitFor(() => expect(getFrame).toHaveBeenCalledTimes(FETCHES_IN_FLIGHT));
    endStream();
    await waitFor(() => expect(status()).toBe('Stream ended'));
    expect(createSession).toHaveBeenCalledWith('http://server:1', 'tok', 'm2');
    expect(getFrame).toHaveBeenCalledTimes(FETCHES_IN_FLIGHT);
  });

  it('shows a failed start as "Stream error: …" and fetches nothing', async () => {
    startStream.mockRejectedValueOnce('WebSocket connection failed: Connection refused');
    renderPage('/session/m2?sessionId=s-1');

    await waitFor(() => expect(status()).toBe('Stream error: WebSocket connection failed: Connection refused'));
    expect(getFrame).not.toHaveBeenCalled();
  });
});
