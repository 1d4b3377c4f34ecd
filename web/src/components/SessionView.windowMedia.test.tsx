import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import {
  apiGetPictureFigures,
  apiGetPicturePath,
  apiGetProtocolVersion,
  apiGetRecordingState,
  apiGetSoundState,
  apiSetPictureArea,
  apiSetSound,
  apiStartRecording,
  apiStartStream,
  apiStopRecording,
  type PictureFigures,
  type RecordingState,
  type SoundState,
} from '../lib/api';
import { CHANNEL_HISTORY_KEY } from '../lib/session/channelHistory';
import { saveVolume } from '../lib/session/viewPrefs';
import { useUserSettingsStore } from '../stores/userSettingsStore';
import { renderPage, resetStores, signIn } from '../test/renderPage';

vi.mock('../lib/api', async () => (await import('../test/apiMock')).fakeApi());

// When the window draws the picture it also plays the sound and records the stream: the page only
// drives them through commands and shows their state.

const picturePath = vi.mocked(apiGetPicturePath);
const figures = vi.mocked(apiGetPictureFigures);
const setArea = vi.mocked(apiSetPictureArea);
const setSound = vi.mocked(apiSetSound);
const soundState = vi.mocked(apiGetSoundState);
const startRecording = vi.mocked(apiStartRecording);
const stopRecording = vi.mocked(apiStopRecording);
const recordingState = vi.mocked(apiGetRecordingState);
const protocolVersion = vi.mocked(apiGetProtocolVersion);

let current: PictureFigures;
const counts = (change: Partial<PictureFigures>) => (current = { ...current, ...change });

// Any page decoder or audio context made is counted: on the window's path there must be none.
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
const contextsMade = vi.fn();
// As a web view without a user gesture yet: suspended, so the page path offers "Click to enable sound".
class SuspendedAudioContext {
  state = 'suspended';
  currentTime = 0;
  destination = {};
  constructor() {
    contextsMade();
  }
  createGain() {
    return { connect() {}, gain: { cancelScheduledValues() {}, setValueAtTime() {} } };
  }
  addEventListener() {}
  resume = async () => {};
  close = async () => {};
}

const sound = (change: Partial<SoundState>): SoundState => ({
  available: true,
  connecting: false,
  reason: null,
  muted: false,
  volume: 1,
  received: 0,
  played: 0,
  dropped_muted: 0,
  dropped_catch_up: 0,
  dropped_invalid: 0,
  dropped_unavailable: 0,
  queued_ms: 0,
  sample_rate: 48000,
  channels: 2,
  handed: [],
  ...change,
});

const recording = (change: Partial<RecordingState>): RecordingState => ({
  state: 'recording',
  writing: null,
  seconds: 0,
  bytes: 0,
  files: [],
  stopped: null,
  ...change,
});

beforeEach(() => {
  resetStores();
  signIn('http://server:1');
  current = {
    received: 40,
    decoded: 38,
    skipped: 0,
    waits: 0,
    decoder_errors: 0,
    width: 0,
    height: 0,
    waiting_for_key_frame: false,
    painted: 0,
  };
  picturePath.mockReset().mockResolvedValue({ path: 'native', reason: 'KV_PICTURE=native' });
  figures.mockReset().mockImplementation(async () => current);
  setArea.mockReset().mockResolvedValue(true);
  vi.mocked(apiStartStream).mockReset().mockResolvedValue(null);
  setSound.mockReset().mockResolvedValue(true);
  soundState.mockReset().mockResolvedValue(sound({}));
  startRecording.mockReset().mockResolvedValue({ state: 'waiting' });
  stopRecording.mockReset().mockResolvedValue(null);
  recordingState.mockReset().mockResolvedValue(recording({ state: 'waiting' }));
  protocolVersion.mockReset().mockResolvedValue(null);
  decodersMade.mockClear();
  contextsMade.mockClear();
  vi.stubGlobal('VideoDecoder', CountingDecoder);
  vi.stubGlobal('AudioContext', SuspendedAudioContext);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const view = () => screen.getByTestId('session-view');
const button = (name: string) => screen.getByRole('button', { name });
const soundSent = () => setSound.mock.calls.map(([muted, volume]) => ({ muted, volume }));

/** The session screen on the window's path, with a picture (so that it can record). */
async function windowSession() {
  renderPage('/session/m2?sessionId=s-1');
  await waitFor(() => expect(view()).toHaveAttribute('data-picture', 'native'));
  counts({ received: 70, decoded: 68, width: 1280, height: 720 });
  await waitFor(() => expect(button('Record session')).toBeEnabled());
}

describe('sound when the window plays it', () => {
  it.each([
    {
      path: 'native' as const,
      pageSound: false,
      made: 0,
      // The window's own state is asked once a second: by the second question the page path
      // would long have made its context (after at most a second).
      settled: () => waitFor(() => expect(soundState).toHaveBeenCalledTimes(2), { timeout: 4000 }),
      setSoundCalls: 1,
    },
    {
      path: 'page' as const,
      pageSound: true,
      made: 1,
      settled: () => screen.findByTestId('enable-sound', {}, { timeout: 4000 }),
      setSoundCalls: 0,
    },
  ])('on the $path path the page plays the sound itself: $pageSound', async ({ path, made, settled, setSoundCalls }) => {
    picturePath.mockResolvedValue({ path, reason: 'test' });
    renderPage('/session/m2?sessionId=s-1');
    await settled();
    expect(contextsMade).toHaveBeenCalledTimes(made);
    expect(setSound).toHaveBeenCalledTimes(setSoundCalls);
    if (path === 'native') expect(screen.queryByTestId('enable-sound')).toBeNull();
  });

  it('sends mute and volume at the start and on every change, and keeps the volume', async () => {
    await windowSession();
    expect(soundSent()).toEqual([{ muted: false, volume: 1 }]);

    fireEvent.click(button('Mute'));
    fireEvent.change(screen.getByRole('slider', { name: 'Volume' }), { target: { value: '42' } });
    fireEvent.click(button('Unmute'));
    await waitFor(() => expect(setSound).toHaveBeenCalledTimes(4));
    expect(soundSent().slice(1)).toEqual([
      { muted: true, volume: 1 },
      { muted: true, volume: 0.42 },
      { muted: false, volume: 0.42 },
    ]);
    expect(localStorage.getItem('kelvane-volume')).toBe('0.42');
  });

  it('starts as the settings say: muted at the kept volume', async () => {
    useUserSettingsStore.getState().change({ startWithSound: false });
    saveVolume(0.3);
    await windowSession();
    expect(soundSent()).toEqual([{ muted: true, volume: 0.3 }]);
  });

  it('tells the window to start muted before the stream has even connected', async () => {
    useUserSettingsStore.getState().change({ startWithSound: false });
    saveVolume(0.3);
    // A stream that has not connected yet and no figures from the window yet: the window's first
    // sound may come any moment after the stream starts.
    vi.mocked(apiStartStream).mockReturnValue(new Promise(() => {}));
    figures.mockReturnValue(new Promise(() => {}));
    renderPage('/session/m2?sessionId=s-1');
    await waitFor(() => expect(apiStartStream).toHaveBeenCalled());
    await waitFor(() => expect(soundSent()).toEqual([{ muted: true, volume: 0.3 }]));
  });

  it('stays muted while the session is held back, and sounds once the user connects anyway', async () => {
    localStorage.setItem(CHANNEL_HISTORY_KEY, JSON.stringify({ 'http://server:1\nm2': 2 }));
    protocolVersion.mockResolvedValue(1);
    renderPage('/session/m2?sessionId=s-1');
    await waitFor(() => expect(setSound).toHaveBeenCalled());
    expect(soundSent().at(-1)).toEqual({ muted: true, volume: 1 });

    fireEvent.click(await screen.findByRole('button', { name: 'Connect anyway' }));
    await waitFor(() => expect(soundSent().at(-1)).toEqual({ muted: false, volume: 1 }));
  });

  it.each([
    { name: 'no sound server', state: sound({ available: false, reason: 'no sound server (Connection refused)' }), title: 'No sound: no sound server (Connection refused)', available: 'false' },
    { name: 'no reason given', state: sound({ available: false, reason: null }), title: 'No sound', available: 'false' },
    { name: 'a sound server still being reached', state: sound({ available: false, connecting: true }), title: 'Mute', available: 'true' },
    { name: 'sound playing', state: sound({}), title: 'Mute', available: 'true' },
  ])("with $name the sound control's tooltip reads $title", async ({ state, title, available }) => {
    soundState.mockResolvedValue(state);
    await windowSession();
    await waitFor(() => expect(button('Mute')).toHaveAttribute('title', title));
    expect(screen.getByTestId('sound-controls')).toHaveAttribute('data-available', available);
  });

  it('keeps a control without sound usable, and says so no longer once the sound is back', async () => {
    soundState.mockResolvedValue(sound({ available: false, reason: 'no sound server (Connection refused)' }));
    await windowSession();
    await waitFor(() => expect(screen.getByTestId('sound-controls')).toHaveAttribute('data-available', 'false'));
    expect(button('Mute')).toHaveAccessibleDescription('No sound: no sound server (Connection refused)');

    fireEvent.click(button('Mute'));
    await waitFor(() => expect(soundSent().at(-1)).toEqual({ muted: true, volume: 1 }));

    soundState.mockResolvedValue(sound({}));
    await waitFor(() => expect(button('Unmute')).toHaveAttribute('title', 'Unmute'), { timeout: 3000 });
    expect(screen.getByTestId('sound-controls')).toHaveAttribute('data-available', 'true');
  });
});

describe('recording when the window records', () => {
  const outcome = () => screen.getByTestId('recording-outcome');

  it('starts in the chosen folder, waits for a picture, shows REC while it runs, and says where the file went', async () => {
    useUserSettingsStore.getState().change({ recordingsFolder: '/home/alice/Videos' });
    await windowSession();

    fireEvent.click(button('Record session'));
    expect(await screen.findByTestId('recording-wait')).toHaveTextContent('Recording starts at the next picture');
    expect(startRecording).toHaveBeenCalledWith('/home/alice/Videos');
    expect(button('Stop recording')).toBeInTheDocument();
    expect(screen.queryByTestId('rec-badge')).toBeNull();

    recordingState.mockResolvedValue(recording({ writing: '/home/alice/Videos/kelvane-1.mp4' }));
    await screen.findByTestId('rec-badge');
    expect(screen.queryByTestId('recording-wait')).toBeNull();

    stopRecording.mockResolvedValue({
      files: [
        { path: '/home/alice/Videos/kelvane-1.mp4', seconds: 4, bytes: 900_000 },
        { path: '/home/alice/Videos/kelvane-2.mp4', seconds: 2, bytes: 400_000 },
      ],
    });
    fireEvent.click(button('Stop recording'));
    await waitFor(() => expect(outcome()).toHaveTextContent('Saved to /home/alice/Videos/kelvane-2.mp4'));
    expect(outcome()).toHaveAttribute('role', 'status');
    expect(screen.queryByTestId('rec-badge')).toBeNull();
    expect(button('Record session')).toBeInTheDocument();

    // The window records the stream itself: the page decoded no copy and asked for none.
    expect(decodersMade).not.toHaveBeenCalled();
    expect(setArea.mock.calls.filter(([area]) => 'page_copy' in area)).toEqual([]);

    fireEvent.click(within(outcome()).getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByTestId('recording-outcome')).toBeNull();
  });

  it.each([
    {
      name: 'failed',
      stopped: { cause: 'failed' as const, text: 'The recordings folder /srv/rec cannot be written: No space left on device' },
      files: [],
      says: ['The recordings folder /srv/rec cannot be written: No space left on device'],
    },
    {
      name: 'lost the connection',
      stopped: { cause: 'connection_lost' as const, text: 'Connection lost' },
      files: [{ path: '/srv/rec/kelvane-1.mp4', seconds: 12, bytes: 3_000_000 }],
      says: ['Recording stopped: the connection was lost', 'Saved to /srv/rec/kelvane-1.mp4'],
    },
  ])('says so when the recording $name on its own', async ({ stopped, files, says }) => {
    await windowSession();
    recordingState.mockResolvedValue(recording({}));
    fireEvent.click(button('Record session'));
    await screen.findByTestId('rec-badge');

    recordingState.mockResolvedValue(recording({ state: 'idle', stopped, files }));
    await waitFor(() => expect(screen.getByRole('alert')).toBe(outcome()));
    expect([...outcome().querySelectorAll('p')].map((line) => line.textContent)).toEqual(says);
    expect(screen.queryByTestId('rec-badge')).toBeNull();
    expect(button('Record session')).toBeInTheDocument();
  });

  it("shows the window's refusal to start, and starts nothing", async () => {
    startRecording.mockRejectedValue('The recordings folder /nowhere does not exist');
    useUserSettingsStore.getState().change({ recordingsFolder: '/nowhere' });
    await windowSession();

    fireEvent.click(button('Record session'));
    await waitFor(() =>
      expect(screen.getByRole('alert')).toHaveTextContent('Recording did not start: The recordings folder /nowhere does not exist'),
    );
    expect(button('Record session')).toBeInTheDocument();
    expect(screen.queryByTestId('recording-wait')).toBeNull();
    expect(console.error).toHaveBeenCalledWith('Recording error:', 'The recordings folder /nowhere does not exist');

    // The next try starts afresh: the old refusal goes.
    startRecording.mockResolvedValue({ state: 'waiting' });
    fireEvent.click(button('Record session'));
    await screen.findByTestId('recording-wait');
    expect(screen.queryByTestId('recording-outcome')).toBeNull();
  });
});
