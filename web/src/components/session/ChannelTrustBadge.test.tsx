import { act, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { apiGetProtocolVersion, apiGetVerificationCode } from '../../lib/api';
import { renderPage, resetStores, signIn } from '../../test/renderPage';

const LEGACY_NOTE = 'legacy encryption: directions share a key';
const VERIFY_EXPLANATION =
  'The same code must show on the remote machine. If it differs, something between you and the machine can read and change this session: disconnect.';

vi.mock('../../lib/api', async () => (await import('../../test/apiMock')).fakeApi());

const getCode = vi.mocked(apiGetVerificationCode);
const getVersion = vi.mocked(apiGetProtocolVersion);

// What the backend answers; the screen asks again every second.
let backend: { code: string | null; version: number | null };

beforeEach(() => {
  resetStores();
  signIn('http://server:1');
  backend = { code: null, version: null };
  getCode.mockReset().mockImplementation(async () => backend.code);
  getVersion.mockReset().mockImplementation(async () => backend.version);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('verification code on the session screen', () => {
  it.each([
    { version: 2, shows: 'Verify: 0891 4736 9328 9596', legacy: false },
    { version: 1, shows: 'Verify: 0891 4736 9328 9596', legacy: true },
    { version: null, shows: 'Verify: 0891 4736 9328 9596', legacy: false },
  ])('with protocol version $version shows the code, legacy note: $legacy', async ({ version, shows, legacy }) => {
    backend = { code: '0891 4736 9328 9596', version };
    renderPage('/session/m2?sessionId=s-1');

    expect(await screen.findByTestId('verification-code')).toHaveTextContent(shows);
    if (legacy) expect(screen.getByTestId('legacy-note')).toHaveTextContent(LEGACY_NOTE);
    else expect(screen.queryByTestId('legacy-note')).toBeNull();
    // The explanation is there for the pointer to reveal.
    expect(screen.getByRole('tooltip', { hidden: true })).toHaveTextContent(VERIFY_EXPLANATION);
  });

  it('shows nothing before keying, then the code once the backend has one, and follows a change', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    renderPage('/session/m2?sessionId=s-1');
    await waitFor(() => expect(getCode).toHaveBeenCalled());
    expect(screen.queryByTestId('channel-trust')).toBeNull();

    backend = { code: '1111 2222 3333 4444', version: null };
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.getByTestId('verification-code')).toHaveTextContent('Verify: 1111 2222 3333 4444');
    expect(screen.queryByTestId('legacy-note')).toBeNull();

    // The agent never answered the offer: the note appears beside the same code.
    backend = { code: '1111 2222 3333 4444', version: 1 };
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.getByTestId('legacy-note')).toHaveTextContent(LEGACY_NOTE);

    // A new connection brings a new code.
    backend = { code: '5555 6666 7777 8888', version: 2 };
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.getByTestId('verification-code')).toHaveTextContent('Verify: 5555 6666 7777 8888');
    expect(screen.queryByTestId('legacy-note')).toBeNull();
  });

  it('keeps the last code when a poll fails and stops asking once the screen is left', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    backend = { code: '0891 4736 9328 9596', version: 2 };
    const page = renderPage('/session/m2?sessionId=s-1');
    expect(await screen.findByTestId('verification-code')).toHaveTextContent('0891 4736 9328 9596');

    getCode.mockRejectedValueOnce('Command get_verification_code not found');
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(screen.getByTestId('verification-code')).toHaveTextContent('0891 4736 9328 9596');

    page.unmount();
    const calls = getCode.mock.calls.length;
    await act(() => vi.advanceTimersByTimeAsync(3000));
    expect(getCode.mock.calls.length).toBe(calls);
  });

  it('asks nothing when no stream starts (no session id)', async () => {
    backend = { code: '0891 4736 9328 9596', version: 2 };
    renderPage('/session/m2');
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(getCode).not.toHaveBeenCalled();
    expect(screen.queryByTestId('channel-trust')).toBeNull();
  });
});
