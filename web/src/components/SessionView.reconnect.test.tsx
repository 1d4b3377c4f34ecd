import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { apiCreateSession, apiGetFrame, apiStartStream, apiStopStream } from '../lib/api';
import { renderPage, resetStores, signIn } from '../test/renderPage';
import { FETCHES_IN_FLIGHT } from './session/streamConnection';

vi.mock('../lib/api', async () => (await import('../test/apiMock')).fakeApi());

const startStream = vi.mocked(apiStartStream);
const stopStream = vi.mocked(apiStopStream);
const getFrame = vi.mocked(apiGetFrame);
const createSession = vi.mocked(apiCreateSession);

const status = () => screen.getByTestId('session-view').getAttribute('data-status');
const dimmed = () => screen.getByTestId('video-canvas').getAttribute('data-dimmed');
const address = () => screen.getByTestId('address').textContent;
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

// The waiting get_frame calls, each answering when the test says so.
let frames: Array<(text: string | null) => void>;

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'performance'] });
  resetStores();
  signIn('http://server:1');
  frames = [];
  startStream.mockReset().mockResolvedValue(null);
  getFrame.mockReset().mockImplementation(() => new Promise((resolve) => frames.push(resolve)));
  createSession.mockReset();
  stopStream.mockClear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function liveSession() {
  renderPage('/session/m2?sessionId=s-1');
  await advance(0);
  expect(status()).toBe('Stream connected');
  expect(frames).toHaveLength(FETCHES_IN_FLIGHT);
}

// As the backend does when a stream ends: every waiting call answers null.
async function loseStream() {
  for (const answer of frames.splice(0)) answer(null);
  await advance(0);
}

describe('session screen after the stream is lost', () => {
  it('tries again at once with a new session of the same machine, the picture dimmed meanwhile', async () => {
    await liveSession();
    let answer: (value: { session_id: string }) => void = () => {};
    createSession.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    await loseStream();
    expect(createSession).toHaveBeenCalledWith('http://server:1', 'tok', 'm2');
    expect(status()).toBe('Stream ended');
    expect(dimmed()).toBe('true');

    answer({ session_id: 's-2' });
    await advance(0);
    expect(startStream).toHaveBeenLastCalledWith('http://server:1', 'tok', 's-2');
    expect(status()).toBe('Stream connected');
    expect(dimmed()).toBe('false');
    // The address names the new session and replaced the old entry.
    expect(address()).toBe('/session/m2?sessionId=s-2');
    expect(frames).toHaveLength(FETCHES_IN_FLIGHT);
    expect(screen.queryByRole('button', { name: 'Reconnect' })).toBeNull();
  });

  it('counts attempts and backs off while the server is away, and comes back when it answers', async () => {
    await liveSession();
    createSession.mockRejectedValue('Request failed: error sending request for url (http://server:1/api/sessions/create)');
    await loseStream();
    expect(createSession).toHaveBeenCalledTimes(1);
    expect(status()).toBe('Reconnecting (attempt 2, next try in 1 s)');
    expect(screen.getByTestId('connection-overlay').textContent).toContain('Connection lost: Request failed');
    await advance(1000);
    expect(createSession).toHaveBeenCalledTimes(2);
    expect(status()).toBe('Reconnecting (attempt 3, next try in 2 s)');

    createSession.mockResolvedValueOnce({ session_id: 's-9' });
    await advance(2000);
    expect(createSession).toHaveBeenCalledTimes(3);
    expect(status()).toBe('Stream connected');
    expect(startStream).toHaveBeenLastCalledWith('http://server:1', 'tok', 's-9');
  });

  it('gives up after 2 minutes and reconnects when asked', async () => {
    await liveSession();
    createSession.mockRejectedValue('Machine is offline');
    await loseStream();
    await advance(130_000);
    const attempts = createSession.mock.calls.length;
    expect(status()).toBe('Stream ended');
    expect(screen.getByTestId('connection-overlay').textContent).toContain('Could not reconnect for 2 minutes: Machine is offline');
    await advance(60_000);
    expect(createSession).toHaveBeenCalledTimes(attempts);

    createSession.mockResolvedValueOnce({ session_id: 's-3' });
    fireEvent.click(screen.getByRole('button', { name: 'Reconnect' }));
    await advance(0);
    expect(createSession).toHaveBeenCalledTimes(attempts + 1);
    expect(status()).toBe('Stream connected');
  });

  it('"Reconnect" tries at once instead of waiting for the next try', async () => {
    await liveSession();
    createSession.mockRejectedValueOnce('Failed to create session').mockResolvedValueOnce({ session_id: 's-4' });
    await loseStream();
    expect(status()).toBe('Reconnecting (attempt 2, next try in 1 s)');
    fireEvent.click(screen.getByRole('button', { name: 'Reconnect' }));
    await advance(0);
    expect(createSession).toHaveBeenCalledTimes(2);
    expect(status()).toBe('Stream connected');
  });

  it.each([
    ['create_session', () => createSession.mockRejectedValueOnce('Unauthorized')],
    [
      'start_stream',
      () => {
        createSession.mockResolvedValueOnce({ session_id: 's-5' });
        startStream.mockRejectedValueOnce(
          'WebSocket connection failed: The WebSocket handshake was declined by the remote peer (HTTP 401 Unauthorized)',
        );
      },
    ],
  ])('stops trying and says so when %s reports a rejected token', async (_name, reject) => {
    await liveSession();
    reject();
    await loseStream();
    await advance(1000);
    expect(status()).toBe('Sign-in rejected by the server');
    expect(screen.queryByRole('button', { name: 'Reconnect' })).toBeNull();
    await advance(200_000);
    expect(createSession).toHaveBeenCalledTimes(1);
  });

  it('Disconnect while reconnecting ends every attempt, and a late answer changes nothing', async () => {
    await liveSession();
    let answer: (value: { session_id: string }) => void = () => {};
    createSession.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    await loseStream();
    await advance(1000);
    expect(status()).toBe('Stream ended');

    fireEvent.mouseMove(screen.getByTestId('session-view'));
    fireEvent.click(screen.getByRole('button', { name: 'Disconnect' }));
    await advance(0);
    expect(address()).toBe('/');
    const starts = startStream.mock.calls.length;
    answer({ session_id: 's-late' });
    await advance(60_000);
    expect(startStream).toHaveBeenCalledTimes(starts);
    expect(createSession).toHaveBeenCalledTimes(1);
  });

  it('abandons a create_session that does not answer within 15 s and tries again', async () => {
    await liveSession();
    createSession.mockImplementationOnce(() => new Promise(() => {})).mockResolvedValueOnce({ session_id: 's-6' });
    await loseStream();
    await advance(15_000);
    expect(status()).toBe('Reconnecting (attempt 2, next try in 1 s)');
    expect(screen.getByTestId('connection-overlay').textContent).toContain('The server did not answer within 15 s');
    await advance(1000);
    expect(status()).toBe('Stream connected');
  });
});

describe('session screen while the connection lives', () => {
  it('says when no picture has come for 3 s, at 0 fps while only sound arrives', async () => {
    await liveSession();
    // Ten audio messages in the first second, then nothing.
    for (let i = 0; i < 10; i++) {
      frames.at(-1)!(btoa(String.fromCharCode(0x02, 0x80, 0xbb, 0, 0, 1, 0)));
      await advance(100);
    }
    await advance(1000);
    // Sound is no picture: the frame rate counts decoded frames only.
    expect(screen.getByTestId('stream-figures').textContent).toMatch(/^0 fps/);
    await advance(2000);
    expect(status()).toMatch(/^No picture for \d+ s$/);
    await advance(4000);
    expect(screen.getByTestId('stream-figures').textContent).toMatch(/^0 fps/);
    expect(screen.queryByTestId('connection-overlay')).toBeNull();
    expect(dimmed()).toBe('false');
  });
});
