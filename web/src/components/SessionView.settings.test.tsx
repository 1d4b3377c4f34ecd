import { screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { apiGetProtocolVersion, apiGetVerificationCode, apiStopStream } from '../lib/api';
import { CHANNEL_HISTORY_KEY } from '../lib/session/channelHistory';
import { useAuthStore } from '../stores/authStore';
import { useUserSettingsStore } from '../stores/userSettingsStore';
import { renderPage, resetStores, signIn } from '../test/renderPage';

vi.mock('../lib/api', async () => (await import('../test/apiMock')).fakeApi());

const protocolVersion = vi.mocked(apiGetProtocolVersion);
const verificationCode = vi.mocked(apiGetVerificationCode);

beforeEach(() => {
  resetStores();
  signIn('http://server:1');
  protocolVersion.mockReset().mockResolvedValue(null);
  verificationCode.mockReset().mockResolvedValue('1234 5678 9012 3456');
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  useAuthStore.setState({ token: null });
});

describe('session screen with the account settings', () => {
  it('starts with the defaults: fit, sound on, figures shown', () => {
    renderPage('/session/m2?sessionId=s-1');
    expect(screen.getByTestId('session-view')).toHaveAttribute('data-scaling', 'fit');
    expect(screen.getByTestId('figures-panel')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Mute' })).toBeInTheDocument();
  });

  it('starts a machine without a scaling of its own in the chosen one, muted and without the figures', () => {
    useUserSettingsStore.getState().change({ defaultScaling: 'actual', startWithSound: false, showFigures: false });
    renderPage('/session/m2?sessionId=s-1');
    expect(screen.getByTestId('session-view')).toHaveAttribute('data-scaling', 'actual');
    expect(screen.queryByTestId('figures-panel')).toBeNull();
    expect(screen.getByRole('button', { name: 'Unmute' })).toBeInTheDocument();
  });

  it("keeps a machine's own scaling over the default", () => {
    localStorage.setItem('kelvane-machine-view', JSON.stringify({ m2: { scaling: 'fill', viewOnly: false } }));
    useUserSettingsStore.getState().change({ defaultScaling: 'actual' });
    renderPage('/session/m2?sessionId=s-1');
    expect(screen.getByTestId('session-view')).toHaveAttribute('data-scaling', 'fill');
  });
});

const history = () => JSON.parse(localStorage.getItem(CHANNEL_HISTORY_KEY) ?? '{}');

describe('a machine that answers with a weaker channel than last time', () => {
  it('is remembered once it gives each direction its own key', async () => {
    protocolVersion.mockResolvedValue(2);
    renderPage('/session/m2?sessionId=s-1');
    await waitFor(() => expect(history()).toEqual({ 'http://server:1\nm2': 2 }));
    expect(screen.queryByTestId('downgrade-warning')).toBeNull();
    expect(screen.getByTestId('video-canvas')).toHaveAttribute('data-held', 'false');
  });

  it('holds the picture until the answer is known, then asks; Connect anyway shows it with the note', async () => {
    localStorage.setItem(CHANNEL_HISTORY_KEY, JSON.stringify({ 'http://server:1\nm2': 2 }));
    const user = userEvent.setup();
    renderPage('/session/m2?sessionId=s-1');
    expect(screen.getByTestId('video-canvas')).toHaveAttribute('data-held', 'true');
    expect(screen.queryByTestId('downgrade-warning')).toBeNull();

    protocolVersion.mockResolvedValue(1);
    const dialog = await screen.findByRole('alertdialog', { name: 'This connection is weaker than last time' });
    expect(dialog).toHaveTextContent('may be tampering');
    expect(screen.getByTestId('video-canvas')).toHaveAttribute('data-held', 'true');

    await user.click(screen.getByRole('button', { name: 'Connect anyway' }));
    expect(screen.queryByTestId('downgrade-warning')).toBeNull();
    expect(screen.getByTestId('video-canvas')).toHaveAttribute('data-held', 'false');
    expect(screen.getByTestId('legacy-note')).toBeInTheDocument();
  });

  it('Disconnect leaves the session for the machine list', async () => {
    localStorage.setItem(CHANNEL_HISTORY_KEY, JSON.stringify({ 'http://server:1\nm2': 2 }));
    protocolVersion.mockResolvedValue(1);
    const user = userEvent.setup();
    renderPage('/session/m2?sessionId=s-1');
    await user.click(await screen.findByRole('button', { name: 'Disconnect' }));
    expect(screen.getByTestId('address')).toHaveTextContent(/^\/$/);
    expect(vi.mocked(apiStopStream)).toHaveBeenCalled();
  });

  it.each([
    ['a machine that never spoke version 2', {}],
    ['the same machine id on another server', { 'http://server:9\nm2': 2 }],
  ])('does not ask for %s: only the note beside the code', async (_name, kept) => {
    localStorage.setItem(CHANNEL_HISTORY_KEY, JSON.stringify(kept));
    protocolVersion.mockResolvedValue(1);
    renderPage('/session/m2?sessionId=s-1');
    await screen.findByTestId('legacy-note');
    expect(screen.queryByTestId('downgrade-warning')).toBeNull();
    expect(screen.getByTestId('video-canvas')).toHaveAttribute('data-held', 'false');
  });
});
