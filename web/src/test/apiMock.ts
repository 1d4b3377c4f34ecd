import { vi } from 'vitest';

import type { PictureState } from '../lib/api';

/** A get_picture_state answer: a picture that never waits, with nothing counted, unless changed. */
export const pictureStateAnswer = (change: Partial<PictureState> = {}): PictureState => ({
  waiting_for_key_frame: false,
  waited_ms: 0,
  waits: 0,
  skipped: 0,
  broken_chain: 0,
  behind: 0,
  decoder_failures: 0,
  wait_durations_ms: [],
  ...change,
});

// Stand-ins for every command wrapper of `lib/api`, so that no test reaches a backend. Sign-in and
// connect answer whatever a test sets; the machine list never answers unless a test says so; the
// session screen's stream never starts and its fetch never answers, so that screen just waits.
// Use it as: vi.mock('../lib/api', async () => (await import('../test/apiMock')).fakeApi());
export function fakeApi() {
  return {
    apiLogin: vi.fn(),
    apiRegister: vi.fn(),
    apiListMachines: vi.fn(() => new Promise(() => {})),
    apiCreateSession: vi.fn(),
    apiStartStream: vi.fn(() => new Promise(() => {})),
    apiStopStream: vi.fn(async () => null),
    apiGetFrame: vi.fn(() => new Promise(() => {})),
    apiGetRemoteStats: vi.fn(async () => null),
    apiGetConnectionStats: vi.fn(async () => null),
    apiSendInput: vi.fn(async () => null),
    apiSendClipboard: vi.fn(async () => null),
    apiGetRemoteClipboard: vi.fn(async () => null),
    apiGetVerificationCode: vi.fn(async () => null),
    apiGetProtocolVersion: vi.fn(async () => null),
    apiReportDecoderFailed: vi.fn(async () => true),
    apiReportDecoderBacklog: vi.fn(async () => ({ behind: false })),
    apiGetPictureState: vi.fn(async () => pictureStateAnswer()),
    // The page draws the picture unless a test says otherwise.
    apiGetPicturePath: vi.fn(async () => ({ path: 'page' as const, reason: 'no window' })),
    apiSetPictureArea: vi.fn(async () => true),
    apiGetPictureFigures: vi.fn(async () => null),
    // The window's sound and recording answer as on the page path unless a test says otherwise.
    apiSetSound: vi.fn(async () => true),
    apiGetSoundState: vi.fn(async () => null),
    apiStartRecording: vi.fn(async () => ({ state: 'waiting' as const })),
    apiStopRecording: vi.fn(async () => null),
    apiGetRecordingState: vi.fn(async () => null),
    apiChooseFolder: vi.fn(async () => null),
  };
}
