import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';

import { isMacPlatform } from '../lib/session/platform';

// The input settings the user chooses on the session screen, kept for the next start.
export const INPUT_SETTINGS_KEY = 'input-settings';

export interface InputSettings {
  /** Send the Command keys as Control: what Mac users press for copy, paste, undo. */
  commandAsControl: boolean;
  /** The keyboard-release hint has been shown once. */
  captureHintSeen: boolean;
}

export interface InputSettingsState extends InputSettings {
  setCommandAsControl: (on: boolean) => void;
  markCaptureHintSeen: () => void;
}

export function createInputSettingsStore(isMac = isMacPlatform()) {
  return create<InputSettingsState>()(
    persist(
      (set) => ({
        commandAsControl: isMac,
        captureHintSeen: false,
        setCommandAsControl: (commandAsControl) => set({ commandAsControl }),
        markCaptureHintSeen: () => set({ captureHintSeen: true }),
      }),
      {
        name: INPUT_SETTINGS_KEY,
        version: 0,
        // Without local storage the settings live for this page only.
        storage: createJSONStorage(() => localStorage),
        partialize: (state): InputSettings => ({
          commandAsControl: state.commandAsControl,
          captureHintSeen: state.captureHintSeen,
        }),
      },
    ),
  );
}

export const useInputSettingsStore = createInputSettingsStore();
