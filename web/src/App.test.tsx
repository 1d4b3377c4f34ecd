import { screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { AUTH_STORAGE_KEY, useAuthStore } from './stores/authStore';
import { renderPage, resetStores, signIn } from './test/renderPage';

vi.mock('./lib/api', async () => (await import('./test/apiMock')).fakeApi());

beforeEach(resetStores);

describe('screen choice', () => {
  it.each(['/', '/session/m1?sessionId=s1', '/anything'])('shows the sign-in screen at %s while signed out', (address) => {
    renderPage(address);
    expect(screen.getByText('Sign in to continue')).toBeInTheDocument();
    expect(screen.queryByTestId('session-view')).toBeNull();
  });

  it.each([
    ['/', 'list'],
    ['/session', 'list'],
    ['/session/', 'list'],
    ['/elsewhere?x=1', 'list'],
    ['/session/m1?sessionId=s1', 'session'],
    ['/session/m1', 'session'],
  ])('signed in, shows at %s the %s screen', (address, expected) => {
    signIn();
    renderPage(address);
    if (expected === 'session') {
      expect(screen.getByTestId('session-view')).toBeInTheDocument();
      expect(screen.queryByText('Orvanta')).toBeNull(); // no header over the session
    } else {
      expect(screen.getByText('My Computers')).toBeInTheDocument();
      expect(screen.getByText('alice')).toBeInTheDocument();
    }
  });

  it('signs out from the header back to the sign-in screen, keeping the server address', async () => {
    const user = userEvent.setup();
    signIn('http://kept:9');
    renderPage();
    await user.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(screen.getByText('Sign in to continue')).toBeInTheDocument();
    expect((screen.getByLabelText('Server URL') as HTMLInputElement).value).toBe('http://kept:9');
    expect((screen.getByLabelText('Username') as HTMLInputElement).value).toBe('');
    expect(useAuthStore.getState().token).toBeNull();
    expect(JSON.parse(localStorage.getItem(AUTH_STORAGE_KEY)!).state).toEqual({
      token: null,
      userId: null,
      username: null,
      serverUrl: 'http://kept:9',
    });
  });
});
