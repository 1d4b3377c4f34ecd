import { describe, expect, it } from 'vitest';

import { createInputSettingsStore, INPUT_SETTINGS_KEY } from './inputSettingsStore';

describe('input settings', () => {
  it.each([
    ['on by default on macOS', true],
    ['off by default elsewhere', false],
  ])('Cmd as Ctrl is %s', (_what, isMac) => {
    localStorage.clear();
    expect(createInputSettingsStore(isMac).getState().commandAsControl).toBe(isMac);
  });

  it('keeps a choice across starts, whatever the platform default', () => {
    localStorage.clear();
    createInputSettingsStore(true).getState().setCommandAsControl(false);
    expect(createInputSettingsStore(true).getState().commandAsControl).toBe(false);
    expect(JSON.parse(localStorage.getItem(INPUT_SETTINGS_KEY)!)).toEqual({
      state: { commandAsControl: false, captureHintSeen: false },
      version: 0,
    });
  });
});
