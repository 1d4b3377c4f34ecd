import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { apiSendInput } from '../../lib/api';
import { useInputSettingsStore } from '../../stores/inputSettingsStore';
import { KeyboardCaptureHint } from './KeyboardCaptureHint';
import { SpecialKeysMenu } from './SpecialKeysMenu';

vi.mock('../../lib/api', async () => (await import('../../test/apiMock')).fakeApi());

const sendInput = vi.mocked(apiSendInput);
const hex = (bytes: Uint8Array | readonly number[]) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

beforeEach(() => {
  sendInput.mockReset();
  localStorage.clear();
  useInputSettingsStore.setState({ commandAsControl: false, captureHintSeen: false });
});

describe('the special keys menu', () => {
  it('sends a combination one message at a time, each after the previous answered', async () => {
    const answers: Array<() => void> = [];
    sendInput.mockImplementation(() => new Promise((resolve) => answers.push(() => resolve(null))));
    render(<SpecialKeysMenu />);
    fireEvent.click(screen.getByRole('button', { name: 'Special keys' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Ctrl+Alt+Del' }));
    expect(screen.queryByRole('menu')).toBeNull();

    for (let i = 1; i <= 6; i++) {
      await act(async () => {});
      expect(sendInput).toHaveBeenCalledTimes(i);
      await act(async () => answers[i - 1]());
    }
    expect(sendInput.mock.calls.map(([bytes]) => hex(bytes))).toEqual([
      '051100000000', '051200000000', '052e00000002', '052e00000003', '051200000001', '051100000001',
    ]);
  });

  it('sends a second combination only after the first', async () => {
    const answers: Array<() => void> = [];
    sendInput.mockImplementation(() => new Promise((resolve) => answers.push(() => resolve(null))));
    render(<SpecialKeysMenu />);
    for (const name of ['Alt+Tab', 'Print Screen']) {
      fireEvent.click(screen.getByRole('button', { name: 'Special keys' }));
      fireEvent.click(screen.getByRole('menuitem', { name }));
    }
    for (let i = 0; i < 6; i++) {
      await vi.waitFor(() => expect(answers.length).toBe(i + 1));
      await act(async () => answers[i]());
    }
    expect(sendInput.mock.calls.map(([bytes]) => hex(bytes))).toEqual([
      '051200000000', '050900000000', '050900000001', '051200000001', '052c00000002', '052c00000003',
    ]);
  });

  it('goes on with the releases when a press fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    sendInput.mockRejectedValueOnce('Not connected').mockResolvedValue(null);
    render(<SpecialKeysMenu />);
    fireEvent.click(screen.getByRole('button', { name: 'Special keys' }));
    fireEvent.click(screen.getByRole('menuitem', { name: 'Windows key' }));
    await vi.waitFor(() => expect(sendInput).toHaveBeenCalledTimes(2));
    expect(sendInput.mock.calls.map(([bytes]) => hex(bytes))).toEqual(['055b00000000', '055b00000001']);
    expect(console.error).toHaveBeenCalledWith('Special keys error:', 'Not connected');
  });

  it('switches Cmd as Ctrl and keeps the choice', () => {
    render(<SpecialKeysMenu />);
    fireEvent.click(screen.getByRole('button', { name: 'Special keys' }));
    const item = screen.getByRole('menuitemcheckbox', { name: 'Cmd as Ctrl' });
    expect(item.getAttribute('aria-checked')).toBe('false');
    fireEvent.click(item);
    expect(item.getAttribute('aria-checked')).toBe('true');
    expect(JSON.parse(localStorage.getItem('input-settings')!).state.commandAsControl).toBe(true);
  });

  it('sends no combination in view only, and still switches Cmd as Ctrl', async () => {
    sendInput.mockResolvedValue(null);
    render(<SpecialKeysMenu combinationsDisabled />);
    fireEvent.click(screen.getByRole('button', { name: 'Special keys' }));
    for (const name of ['Ctrl+Alt+Del', 'Windows key', 'Print Screen']) {
      const item = screen.getByRole('menuitem', { name });
      expect(item).toHaveProperty('disabled', true);
      fireEvent.click(item);
    }
    fireEvent.click(screen.getByRole('menuitemcheckbox', { name: 'Cmd as Ctrl' }));
    expect(useInputSettingsStore.getState().commandAsControl).toBe(true);
    await act(async () => {});
    expect(sendInput).not.toHaveBeenCalled();
  });

  it('closes on a press outside it', () => {
    render(<SpecialKeysMenu />);
    fireEvent.click(screen.getByRole('button', { name: 'Special keys' }));
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('the keyboard hint', () => {
  it('names the release combination the first time only', () => {
    const first = render(<KeyboardCaptureHint captured />);
    expect(screen.getByTestId('keyboard-hint').textContent).toBe('Press Ctrl+Alt+Shift to release the keyboard to the viewer');
    first.unmount();
    render(<KeyboardCaptureHint captured />);
    expect(screen.queryByTestId('keyboard-hint')).toBeNull();
  });

  it('says so for as long as the keyboard is released', () => {
    useInputSettingsStore.setState({ captureHintSeen: true });
    const view = render(<KeyboardCaptureHint captured={false} />);
    expect(screen.getByTestId('keyboard-hint').textContent).toBe(
      'Keyboard released: press Ctrl+Alt+Shift to control the remote machine again',
    );
    view.rerender(<KeyboardCaptureHint captured />);
    expect(screen.queryByTestId('keyboard-hint')).toBeNull();
  });
});
