import { waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { apiStartStream, apiStopStream } from '../lib/api';
import { renderPage, resetStores, signIn } from '../test/renderPage';

vi.mock('../lib/api', async () => (await import('../test/apiMock')).fakeApi());

const startStream = vi.mocked(apiStartStream);
const stopStream = vi.mocked(apiStopStream);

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
