import { screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  apiCreateSession,
  apiGetFrame,
  apiGetPictureState,
  apiReportDecoderBacklog,
  apiReportDecoderFailed,
  apiStartStream,
  apiStopStream,
} from '../lib/api';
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

describe('session screen on the page path: its decoder and the backend', () => {
  // As WebCodecs' VideoDecoder where it matters here: it holds what it was given, reset empties it.
  class HoldingDecoder {
    static last: HoldingDecoder;
    state: CodecState = 'unconfigured';
    decodeQueueSize = 0;
    decoded: string[] = [];
    resets = 0;
    constructor(readonly init: VideoDecoderInit) {
      HoldingDecoder.last = this;
    }
    configure() {
      this.state = 'configured';
    }
    decode(chunk: { type: string }) {
      this.decoded.push(chunk.type);
      this.decodeQueueSize += 1;
    }
    reset() {
      this.state = 'unconfigured';
      this.decodeQueueSize = 0;
      this.resets += 1;
    }
    close() {
      this.state = 'closed';
    }
  }
  const pictureState = vi.mocked(apiGetPictureState);
  const waiting = (waitedMs: number) => ({
    waiting_for_key_frame: waitedMs > 0,
    waited_ms: waitedMs,
    waits: 1,
    skipped: 0,
    broken_chain: 0,
    behind: 0,
    decoder_failures: 0,
    wait_durations_ms: [],
  });
  const video = (key: boolean) => {
    const message = new Uint8Array(20);
    message[0] = 0x01;
    message[9] = key ? 1 : 0;
    message.set([0, 0, 0, 1, key ? 0x65 : 0x41, 0x88], 14);
    return Buffer.from(message).toString('base64');
  };
  const status = () => screen.getByTestId('session-view').getAttribute('data-status');

  beforeEach(() => {
    vi.stubGlobal('VideoDecoder', HoldingDecoder);
    vi.stubGlobal(
      'EncodedVideoChunk',
      class {
        constructor(init: object) {
          Object.assign(this, init);
        }
      },
    );
    startStream.mockResolvedValue(null);
  });

  afterEach(() => vi.unstubAllGlobals());

  it('says that the picture waits once the backend has held it back for 0.5 s, and takes it back when it moves', async () => {
    pictureState.mockResolvedValue(waiting(300));
    renderPage('/session/m2?sessionId=s-1');
    await waitFor(() => expect(pictureState.mock.calls.length).toBeGreaterThanOrEqual(2));
    expect(screen.queryByTestId('picture-wait')).toBeNull();

    pictureState.mockResolvedValue(waiting(800));
    expect(await screen.findByTestId('picture-wait', {}, { timeout: 5000 })).toHaveTextContent('Waiting for the next picture…');
    pictureState.mockResolvedValue(waiting(0));
    await waitFor(() => expect(screen.queryByTestId('picture-wait')).toBeNull(), { timeout: 5000 });
  });

  it("tells the backend of its decoder's backlog and failure, and empties it when the answer says it is behind", async () => {
    const backlog = vi.mocked(apiReportDecoderBacklog).mockResolvedValue({ behind: true });
    const failed = vi.mocked(apiReportDecoderFailed).mockClear();
    let laterDelta: (text: string) => void = () => {};
    getFrame
      .mockResolvedValueOnce(video(true))
      .mockResolvedValueOnce(video(false))
      .mockImplementationOnce(() => new Promise((resolve) => (laterDelta = resolve)));
    renderPage('/session/m2?sessionId=s-1');

    await waitFor(() => expect(backlog).toHaveBeenCalledWith(2, expect.any(Number)));
    // Once for the new connection, once for the backlog.
    await waitFor(() => expect(HoldingDecoder.last.resets).toBe(2));
    // A delta after the backlog was dropped cannot start the emptied decoder.
    laterDelta(video(false));
    // Each message handled makes room for one more call.
    await waitFor(() => expect(getFrame).toHaveBeenCalledTimes(FETCHES_IN_FLIGHT + 3));
    expect(HoldingDecoder.last.decoded).toEqual(['key', 'delta']);

    HoldingDecoder.last.init.error(new DOMException('Decoding failed', 'EncodingError'));
    await waitFor(() => expect(failed).toHaveBeenCalledWith('Decoding failed'));
    expect(status()).toBe('Decoder error: Decoding failed');
  });
});
