import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { i18n } from '../i18n';
import { apiChooseFolder } from '../lib/api';
import { useAuthStore } from '../stores/authStore';
import { useInputSettingsStore } from '../stores/inputSettingsStore';
import { USER_SETTINGS_KEY, useUserSettingsStore } from '../stores/userSettingsStore';
import { renderPage, resetStores, signIn } from '../test/renderPage';

vi.mock('../lib/api', async () => (await import('../test/apiMock')).fakeApi());

beforeEach(() => {
  resetStores();
  signIn('http://server:1');
});

afterEach(() => {
  useAuthStore.setState({ token: null });
});

function kept(account = 'http://server:1\nu1') {
  return JSON.parse(localStorage.getItem(USER_SETTINGS_KEY) ?? '{}')[account];
}

describe('settings screen', () => {
  it('opens from the header and goes back to the machine list', async () => {
    const user = userEvent.setup();
    renderPage();
    await user.click(screen.getByRole('link', { name: 'Settings' }));
    expect(screen.getByTestId('address')).toHaveTextContent('/settings');
    expect(screen.getByRole('heading', { name: 'Settings' })).toBeInTheDocument();
    await user.click(screen.getByRole('link', { name: 'Back to my computers' }));
    expect(screen.getByRole('heading', { name: 'My Computers' })).toBeInTheDocument();
  });

  it('keeps every change for the account at once, and Reset to defaults puts them back', async () => {
    const user = userEvent.setup();
    renderPage('/settings');
    await user.selectOptions(screen.getByLabelText('Scaling of a new machine'), 'fill');
    await user.click(screen.getByLabelText('Start sessions with sound on'));
    await user.click(screen.getByLabelText('Show the figures panel'));
    await user.selectOptions(screen.getByLabelText('Keys that release the keyboard'), 'ctrl+alt');
    await user.type(screen.getByLabelText('Save recordings in'), '/home/alice/Videos');
    const commandBefore = useInputSettingsStore.getState().commandAsControl;
    await user.click(screen.getByLabelText('Send Cmd as Ctrl (macOS)'));

    expect(kept()).toMatchObject({
      defaultScaling: 'fill',
      startWithSound: false,
      showFigures: false,
      releaseChord: 'ctrl+alt',
      recordingsFolder: '/home/alice/Videos',
      commandAsControl: !commandBefore,
    });
    // The key handling reads its own store: the change reaches it at once.
    expect(useInputSettingsStore.getState().commandAsControl).toBe(!commandBefore);

    await user.click(screen.getByRole('button', { name: 'Reset to defaults' }));
    expect(kept()).toMatchObject({ defaultScaling: 'fit', startWithSound: true, showFigures: true, releaseChord: 'ctrl+alt+shift', recordingsFolder: '' });
    expect(screen.getByLabelText('Scaling of a new machine')).toHaveValue('fit');
  });

  it("tells the window the recordings folder as it changes, and each account's own at sign-in", async () => {
    const postMessage = vi.fn();
    window.webkit = { messageHandlers: { kelvaneWindow: { postMessage } } };
    try {
      const user = userEvent.setup();
      const page = renderPage('/settings');
      await user.type(screen.getByLabelText('Save recordings in'), '/srv/rec');
      expect(postMessage).toHaveBeenLastCalledWith({ recordingsFolder: '/srv/rec' });
      page.unmount();

      // Another account without a folder: the window goes back to its default place.
      useAuthStore.setState({ token: 'tok2', userId: 'u2', username: 'bob', serverUrl: 'http://server:1' });
      expect(postMessage).toHaveBeenLastCalledWith({ recordingsFolder: '' });
      useAuthStore.setState({ token: null });
      signIn('http://server:1');
      expect(postMessage).toHaveBeenLastCalledWith({ recordingsFolder: '/srv/rec' });
    } finally {
      delete window.webkit;
    }
  });

  it.each([
    { name: 'in a browser through the development bridge', handlers: undefined, shown: false },
    { name: 'in the window', handlers: { kelvane: { postMessage: vi.fn() } }, shown: true },
  ])('offers the folder chooser only $name', ({ handlers, shown }) => {
    if (handlers) window.webkit = { messageHandlers: handlers };
    try {
      renderPage('/settings');
      expect(screen.queryByRole('button', { name: 'Choose…' }) !== null).toBe(shown);
    } finally {
      delete window.webkit;
    }
  });

  describe('the folder chooser in the window', () => {
    const choose = vi.mocked(apiChooseFolder);
    const field = () => screen.getByLabelText('Save recordings in');
    beforeEach(() => {
      window.webkit = { messageHandlers: { kelvane: { postMessage: vi.fn() } } };
      choose.mockReset();
      useUserSettingsStore.getState().change({ recordingsFolder: '/home/alice/Videos' });
    });
    afterEach(() => {
      delete window.webkit;
      vi.useRealTimers();
    });

    it('puts the folder picked in the field and keeps it, however long the user took', async () => {
      vi.useFakeTimers();
      let pick: (folder: string | null) => void = () => {};
      choose.mockImplementation(() => new Promise((resolve) => (pick = resolve)));
      renderPage('/settings');
      fireEvent.click(screen.getByRole('button', { name: 'Choose…' }));
      expect(choose).toHaveBeenCalledWith('/home/alice/Videos');
      expect(screen.getByRole('button', { name: 'Choose…' })).toBeDisabled();

      // Ten minutes in the chooser: no call time limit gives up on it meanwhile.
      await act(() => vi.advanceTimersByTimeAsync(10 * 60_000));
      expect(screen.queryByRole('alert')).toBeNull();
      await act(async () => pick('/media/disk/Recordings'));
      expect(field()).toHaveValue('/media/disk/Recordings');
      expect(kept().recordingsFolder).toBe('/media/disk/Recordings');
      expect(screen.getByRole('button', { name: 'Choose…' })).toBeEnabled();
    });

    it('changes nothing when the chooser is cancelled', async () => {
      choose.mockResolvedValue(null);
      renderPage('/settings');
      fireEvent.click(screen.getByRole('button', { name: 'Choose…' }));
      await waitFor(() => expect(screen.getByRole('button', { name: 'Choose…' })).toBeEnabled());
      expect(field()).toHaveValue('/home/alice/Videos');
      expect(kept().recordingsFolder).toBe('/home/alice/Videos');
    });

    it("shows the window's error and keeps the folder", async () => {
      choose.mockRejectedValue('No folder chooser in this window');
      vi.spyOn(console, 'error').mockImplementation(() => {});
      renderPage('/settings');
      fireEvent.click(screen.getByRole('button', { name: 'Choose…' }));
      expect(await screen.findByRole('alert')).toHaveTextContent('No folder chooser in this window');
      expect(field()).toHaveValue('/home/alice/Videos');
    });
  });

  it('gives each account its own settings, read again after a restart', async () => {
    const user = userEvent.setup();
    const page = renderPage('/settings');
    await user.click(screen.getByLabelText('Show the figures panel'));
    page.unmount();

    useAuthStore.setState({ token: 'tok2', userId: 'u2', username: 'bob', serverUrl: 'http://server:1' });
    renderPage('/settings').unmount();
    expect(useUserSettingsStore.getState().settings.showFigures).toBe(true);

    useAuthStore.setState({ token: null });
    signIn('http://server:1');
    renderPage('/settings');
    expect(screen.getByLabelText('Show the figures panel')).not.toBeChecked();
  });

  it('switches the page to German at once and back to the system language', async () => {
    const user = userEvent.setup();
    renderPage('/settings');
    await user.selectOptions(screen.getByLabelText('Language'), 'de');
    await waitFor(() => expect(screen.getByRole('heading', { name: 'Einstellungen' })).toBeInTheDocument());
    expect(screen.getByRole('button', { name: 'Abmelden' })).toBeInTheDocument();
    expect(document.documentElement.lang).toBe('de');
    expect(kept().language).toBe('de');

    await user.selectOptions(screen.getByLabelText('Sprache'), 'system');
    await waitFor(() => expect(screen.getByRole('heading', { name: 'Settings' })).toBeInTheDocument());
    expect(i18n.language).toBe('en');
  });
});
