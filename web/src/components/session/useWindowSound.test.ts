import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { apiGetSoundState, apiSetSound } from '../../lib/api';
import { SOUND_STATE_POLL_MS, useWindowSound, type WindowSoundInput } from './useWindowSound';

vi.mock('../../lib/api', async () => (await import('../../test/apiMock')).fakeApi());

const setSound = vi.mocked(apiSetSound);
const soundState = vi.mocked(apiGetSoundState);

beforeEach(() => {
  vi.useFakeTimers();
  setSound.mockReset().mockResolvedValue(true);
  soundState.mockReset().mockResolvedValue(null);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const pass = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const on: WindowSoundInput = { enabled: true, muted: false, volume: 0.5 };

describe("the window's sound", () => {
  it('is asked at once, then once a second, not more', async () => {
    renderHook(() => useWindowSound(on));
    await pass(0);
    expect(soundState).toHaveBeenCalledTimes(1);
    await pass(3 * SOUND_STATE_POLL_MS);
    expect(soundState).toHaveBeenCalledTimes(4);
  });

  it('logs a failing question once per text', async () => {
    soundState.mockRejectedValue('Not connected');
    renderHook(() => useWindowSound(on));
    await pass(5 * SOUND_STATE_POLL_MS);
    expect(vi.mocked(console.error).mock.calls).toEqual([['Sound state error:', 'Not connected']]);
  });

  it('logs a refused set_sound with its text', async () => {
    setSound.mockRejectedValue('volume must be a number from 0 to 1');
    renderHook(() => useWindowSound({ ...on, volume: 2 }));
    await pass(0);
    expect(console.error).toHaveBeenCalledWith('Sound error:', 'volume must be a number from 0 to 1');
  });

  it('sends and asks nothing where the page plays the sound (the page path)', async () => {
    const { rerender } = renderHook((input: WindowSoundInput) => useWindowSound(input), {
      initialProps: { ...on, enabled: false },
    });
    rerender({ ...on, enabled: false, muted: true });
    await pass(5 * SOUND_STATE_POLL_MS);
    expect(setSound).not.toHaveBeenCalled();
    expect(soundState).not.toHaveBeenCalled();
  });
});
