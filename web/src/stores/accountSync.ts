import { applyLanguage } from '../i18n';
import { accountKey } from '../lib/accountStorage';
import { tellWindowRecordingsFolder } from '../lib/windowSettings';
import { useAuthStore, type AuthFields } from './authStore';
import { useMachineMarksStore } from './machineMarksStore';
import { useUserSettingsStore } from './userSettingsStore';

/** The signed-in account, or null while signed out. */
export function currentAccount(auth: AuthFields): string | null {
  return auth.token !== null && auth.userId !== null ? accountKey(auth.serverUrl, auth.userId) : null;
}

// The per-account stores follow the sign-in store as it changes (before React draws the change),
// and the page's language and the window's recordings folder follow the settings.
function follow() {
  const account = currentAccount(useAuthStore.getState());
  useUserSettingsStore.getState().selectAccount(account);
  useMachineMarksStore.getState().selectAccount(account);
}

follow();
applyLanguage(useUserSettingsStore.getState().settings.language);
tellWindowRecordingsFolder(useUserSettingsStore.getState().settings.recordingsFolder);
useAuthStore.subscribe(follow);
useUserSettingsStore.subscribe((state, previous) => {
  if (state.settings.language !== previous.settings.language) applyLanguage(state.settings.language);
  if (state.settings.recordingsFolder !== previous.settings.recordingsFolder) {
    tellWindowRecordingsFolder(state.settings.recordingsFolder);
  }
});
