import { create } from 'zustand';

import { LANGUAGES, type LanguageChoice } from '../i18n';
import { readAccountEntry, writeAccountEntry } from '../lib/accountStorage';
import { RELEASE_CHORDS, type ReleaseChord } from '../lib/session/releaseChord';
import { SCALING_MODES, type ScalingMode } from '../lib/session/viewport';
import { useInputSettingsStore } from './inputSettingsStore';

export const USER_SETTINGS_KEY = 'kelvane-user-settings';

export interface UserSettings {
  language: LanguageChoice;
  /** How a machine without a scaling of its own is shown. */
  defaultScaling: ScalingMode;
  startWithSound: boolean;
  showFigures: boolean;
  /** Send the Command keys as Control (macOS). */
  commandAsControl: boolean;
  releaseChord: ReleaseChord;
  /** Where the window saves recordings; empty: the system's download folder. */
  recordingsFolder: string;
}

export interface UserSettingsState {
  /** The signed-in account (see accountKey), or null: then the defaults apply and nothing is kept. */
  account: string | null;
  settings: UserSettings;
  selectAccount: (account: string | null) => void;
  change: (change: Partial<UserSettings>) => void;
  reset: () => void;
}

// "Cmd as Ctrl" was kept for every user before settings were per account: that choice is the
// default of an account that has not chosen yet.
export function defaultSettings(): UserSettings {
  return {
    language: 'system',
    defaultScaling: 'fit',
    startWithSound: true,
    showFigures: true,
    commandAsControl: useInputSettingsStore.getState().commandAsControl,
    releaseChord: 'ctrl+alt+shift',
    recordingsFolder: '',
  };
}

/** The kept settings, each one checked; a missing or foreign value takes its default. */
export function parseSettings(raw: unknown, defaults: UserSettings = defaultSettings()): UserSettings {
  const kept = raw !== null && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const pick = <T,>(value: unknown, valid: (value: unknown) => boolean, fallback: T): T => (valid(value) ? (value as T) : fallback);
  const isBoolean = (value: unknown) => typeof value === 'boolean';
  return {
    language: pick(kept.language, (v) => v === 'system' || LANGUAGES.includes(v as never), defaults.language),
    defaultScaling: pick(kept.defaultScaling, (v) => SCALING_MODES.includes(v as ScalingMode), defaults.defaultScaling),
    startWithSound: pick(kept.startWithSound, isBoolean, defaults.startWithSound),
    showFigures: pick(kept.showFigures, isBoolean, defaults.showFigures),
    commandAsControl: pick(kept.commandAsControl, isBoolean, defaults.commandAsControl),
    releaseChord: pick(kept.releaseChord, (v) => RELEASE_CHORDS.includes(v as ReleaseChord), defaults.releaseChord),
    recordingsFolder: pick(kept.recordingsFolder, (v) => typeof v === 'string' && v.length <= 4096, defaults.recordingsFolder),
  };
}

export const useUserSettingsStore = create<UserSettingsState>()((set, get) => {
  const keep = (settings: UserSettings) => {
    const { account } = get();
    if (account !== null) writeAccountEntry(USER_SETTINGS_KEY, account, settings);
    // The session screen's key handling reads this store at every press.
    useInputSettingsStore.getState().setCommandAsControl(settings.commandAsControl);
    set({ settings });
  };
  return {
    account: null,
    settings: defaultSettings(),
    selectAccount: (account) => {
      if (account === get().account) return;
      // Signed out, the page goes on speaking the language the last account chose.
      const settings =
        account === null
          ? { ...defaultSettings(), language: get().settings.language }
          : parseSettings(readAccountEntry(USER_SETTINGS_KEY, account));
      set({ account, settings });
      if (account !== null) useInputSettingsStore.getState().setCommandAsControl(settings.commandAsControl);
    },
    change: (change) => keep({ ...get().settings, ...change }),
    reset: () => keep({ ...defaultSettings(), commandAsControl: defaultCommandAsControl() }),
  };
});

// Reset goes back to what the platform suggests, not to an older choice.
function defaultCommandAsControl(): boolean {
  return useInputSettingsStore.getInitialState().commandAsControl;
}
