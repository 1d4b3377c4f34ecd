import { act, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { apiLogin, apiRegister } from '../lib/api';
import { AUTH_STORAGE_KEY, useAuthStore } from '../stores/authStore';
import { renderPage, resetStores } from '../test/renderPage';

vi.mock('../lib/api', async () => (await import('../test/apiMock')).fakeApi());

const login = vi.mocked(apiLogin);
const register = vi.mocked(apiRegister);

beforeEach(() => {
  resetStores();
  login.mockReset();
  register.mockReset();
});

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

async function fillSignIn(user: ReturnType<typeof userEvent.setup>, username = 'alice', password = 'pw 1 ') {
  await user.type(field('Username'), username);
  await user.type(field('Password'), password);
}

describe('sign-in screen', () => {
  it('signs in with the values exactly as typed and shows the server user name', async () => {
    const user = userEvent.setup();
    login.mockResolvedValue({ token: 'T', user_id: 'U', username: 'Alice (server)' });
    renderPage();
    await user.clear(field('Server URL'));
    await user.type(field('Server URL'), ' http://host:9/ ');
    await fillSignIn(user, ' Alice ');
    await user.click(screen.getByRole('button', { name: 'Sign In' }));

    expect(login).toHaveBeenCalledWith(' http://host:9/ ', ' Alice ', 'pw 1 ');
    expect(register).not.toHaveBeenCalled();
    expect(await screen.findByText('Alice (server)')).toBeInTheDocument();
    expect(useAuthStore.getState()).toMatchObject({ token: 'T', userId: 'U', username: 'Alice (server)' });
  });

  it('shows a failed sign-in exactly as the backend words it and keeps the values', async () => {
    const user = userEvent.setup();
    login.mockRejectedValue('Invalid username or password');
    renderPage();
    await fillSignIn(user);
    await user.click(screen.getByRole('button', { name: 'Sign In' }));

    expect(await screen.findByRole('alert')).toHaveTextContent(/^Invalid username or password$/);
    expect(field('Username').value).toBe('alice');
    expect(field('Password').value).toBe('pw 1 ');
    expect(screen.getByRole('button', { name: 'Sign In' })).toBeEnabled();
    expect(useAuthStore.getState().token).toBeNull();
  });

  it('registers, then signs in with the same credentials', async () => {
    const user = userEvent.setup();
    register.mockResolvedValue(null);
    login.mockResolvedValue({ token: 'T', user_id: 'U', username: 'bob' });
    renderPage();
    await user.click(screen.getByRole('button', { name: 'Register' }));
    expect(screen.getByText('Create your account')).toBeInTheDocument();
    await fillSignIn(user, 'bob');
    await user.type(field('Email'), 'bob@example.com');
    await user.click(screen.getByRole('button', { name: 'Create Account' }));

    expect(register).toHaveBeenCalledWith('http://127.0.0.1:8080', 'bob', 'bob@example.com', 'pw 1 ');
    expect(login).toHaveBeenCalledWith('http://127.0.0.1:8080', 'bob', 'pw 1 ');
    expect(await screen.findByText('My Computers')).toBeInTheDocument();
  });

  it('after a registration whose sign-in fails, is in sign-in mode with the values and the error', async () => {
    const user = userEvent.setup();
    register.mockResolvedValue(null);
    login.mockRejectedValue(new Error('Connection failed: error sending request'));
    renderPage();
    await user.click(screen.getByRole('button', { name: 'Register' }));
    await fillSignIn(user, 'bob');
    await user.type(field('Email'), 'bob@example.com');
    await user.click(screen.getByRole('button', { name: 'Create Account' }));

    expect(await screen.findByRole('alert')).toHaveTextContent(/^Connection failed: error sending request$/);
    expect(screen.getByText('Sign in to continue')).toBeInTheDocument();
    expect(screen.queryByLabelText('Email')).toBeNull();
    expect(field('Username').value).toBe('bob');
    expect(field('Password').value).toBe('pw 1 ');
  });

  it('stays in register mode after a failed registration and does not try to sign in', async () => {
    const user = userEvent.setup();
    register.mockRejectedValue('Username already exists');
    renderPage();
    await user.click(screen.getByRole('button', { name: 'Register' }));
    await fillSignIn(user, 'bob');
    await user.type(field('Email'), 'bob@example.com');
    await user.click(screen.getByRole('button', { name: 'Create Account' }));

    expect(await screen.findByRole('alert')).toHaveTextContent(/^Username already exists$/);
    expect(login).not.toHaveBeenCalled();
    expect(screen.getByText('Create your account')).toBeInTheDocument();
    expect(field('Email').value).toBe('bob@example.com');
  });

  it('keeps every typed value, the e-mail too, when the mode is switched back and forth', async () => {
    const user = userEvent.setup();
    register.mockRejectedValue('no');
    renderPage();
    await user.click(screen.getByRole('button', { name: 'Register' }));
    await user.type(field('Email'), 'kept@example.com');
    await user.click(screen.getByRole('button', { name: 'Sign in' }));
    await fillSignIn(user, 'carol');
    await user.click(screen.getByRole('button', { name: 'Register' }));
    await user.click(screen.getByRole('button', { name: 'Create Account' }));
    await screen.findByRole('alert');
    expect(register).toHaveBeenCalledWith('http://127.0.0.1:8080', 'carol', 'kept@example.com', 'pw 1 ');
  });

  it('lets the web view stop an incomplete form before anything is sent', async () => {
    const user = userEvent.setup();
    renderPage();
    await user.type(field('Password'), 'pw');
    await user.click(screen.getByRole('button', { name: 'Sign In' }));
    expect(login).not.toHaveBeenCalled();
  });

  it('disables the submit button while a request runs but keeps the mode link active', async () => {
    const user = userEvent.setup();
    let fail!: (reason: unknown) => void;
    login.mockReturnValue(new Promise((_resolve, reject) => (fail = reject)));
    renderPage();
    await fillSignIn(user);
    await user.click(screen.getByRole('button', { name: 'Sign In' }));

    const busy = screen.getByRole('button', { name: 'Please wait...' });
    expect(busy).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Register' })).toBeEnabled();
    await act(async () => fail('Login failed'));
    await waitFor(() => expect(screen.getByRole('button', { name: 'Sign In' })).toBeEnabled());
  });

  it('submits an empty server address and shows what the backend says about it', async () => {
    const user = userEvent.setup();
    login.mockRejectedValue('Connection failed: builder error');
    renderPage();
    await user.clear(field('Server URL'));
    await fillSignIn(user);
    await user.keyboard('{Enter}');
    expect(login).toHaveBeenCalledWith('', 'alice', 'pw 1 ');
    expect(await screen.findByRole('alert')).toHaveTextContent(/^Connection failed: builder error$/);
  });

  it('writes the server address to the entry at each keystroke', async () => {
    const user = userEvent.setup();
    renderPage();
    await user.clear(field('Server URL'));
    const written: string[] = [];
    for (const key of 'ab') {
      await user.type(field('Server URL'), key);
      written.push(JSON.parse(localStorage.getItem(AUTH_STORAGE_KEY)!).state.serverUrl);
    }
    expect(written).toEqual(['a', 'ab']);
  });

  it('shows the password on request with the eye button, which never submits', async () => {
    const user = userEvent.setup();
    renderPage();
    await user.type(field('Password'), 'secret');
    await user.click(screen.getByRole('button', { name: 'Show password' }));
    expect(field('Password').type).toBe('text');
    await user.click(screen.getByRole('button', { name: 'Hide password' }));
    expect(field('Password').type).toBe('password');
    expect(login).not.toHaveBeenCalled();
  });
});
