import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { apiGetRecordingState, apiStartRecording, apiStopRecording, type RecordingState } from '../../lib/api';
import { RECORDING_POLL_MS, useWindowRecording } from './useWindowRecording';

vi.mock('../../lib/api', async () => (await import('../../test/apiMock')).fakeApi());

const recordingState = vi.mocked(apiGetRecordingState);
const startRecording = vi.mocked(apiStartRecording);
const stopRecording = vi.mocked(apiStopRecording);

const state = (phase: RecordingState['state']): RecordingState => ({
  state: phase,
  writing: null,
  seconds: 0,
  bytes: 0,
  files: [],
  stopped: null,
});

beforeEach(() => {
  vi.useFakeTimers();
  recordingState.mockReset().mockResolvedValue(state('recording'));
  startRecording.mockReset().mockResolvedValue({ state: 'waiting' });
  stopRecording.mockReset().mockResolvedValue({ files: [] });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const pass = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe("the window's recording state", () => {
  it('is asked every 500 ms while a recording waits or runs, and no more once it is stopped', async () => {
    const { result } = renderHook(() => useWindowRecording(true, ' /srv/rec '));
    await pass(5 * RECORDING_POLL_MS);
    expect(recordingState).not.toHaveBeenCalled();

    await act(() => result.current.toggle());
    expect(startRecording).toHaveBeenCalledWith('/srv/rec');
    expect(result.current.phase).toBe('waiting');
    await pass(RECORDING_POLL_MS);
    expect(result.current.phase).toBe('recording');
    await pass(2 * RECORDING_POLL_MS);
    expect(recordingState).toHaveBeenCalledTimes(3);

    await act(() => result.current.toggle());
    expect(result.current.phase).toBe('idle');
    await pass(10 * RECORDING_POLL_MS);
    expect(recordingState).toHaveBeenCalledTimes(3);
  });

  it('stops being asked once the recording ended on its own', async () => {
    const { result } = renderHook(() => useWindowRecording(true, ''));
    await act(() => result.current.toggle());
    recordingState.mockResolvedValue({ ...state('idle'), stopped: { cause: 'failed', text: 'Disk full' } });
    await pass(RECORDING_POLL_MS);
    expect(result.current.notice).toEqual({ kind: 'stopped', cause: 'failed', text: 'Disk full', path: null });
    await pass(10 * RECORDING_POLL_MS);
    expect(recordingState).toHaveBeenCalledTimes(1);
  });

  it('does not take back a stop with a state asked before it', async () => {
    let answer: (value: RecordingState) => void = () => {};
    const { result } = renderHook(() => useWindowRecording(true, ''));
    await act(() => result.current.toggle());
    recordingState.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    await pass(RECORDING_POLL_MS); // asked; the answer is on its way

    await act(() => result.current.toggle());
    await act(async () => answer(state('recording')));
    expect(result.current.phase).toBe('idle');
  });

  it('logs a failing question once per text, not twice a second', async () => {
    const { result } = renderHook(() => useWindowRecording(true, ''));
    await act(() => result.current.toggle());
    recordingState.mockRejectedValue('Not connected');
    await pass(6 * RECORDING_POLL_MS);
    expect(vi.mocked(console.error).mock.calls).toEqual([['Recording state error:', 'Not connected']]);
    expect(result.current.phase).toBe('waiting');
  });

  it('does nothing where the page records (the page path)', async () => {
    const { result } = renderHook(() => useWindowRecording(false, ''));
    await act(() => result.current.toggle());
    await pass(5 * RECORDING_POLL_MS);
    expect(startRecording).not.toHaveBeenCalled();
    expect(recordingState).not.toHaveBeenCalled();
  });
});
