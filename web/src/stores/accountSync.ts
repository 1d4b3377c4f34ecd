import { applyLanguage } from '../i18n';
import { accountKey } from '../lib/accountStorage';
import { useAuthStore, type AuthFields } from './authStore';
import { useMachineMarksStore } from './machineMarksStore';
import { useUserSettingsStore } from './userSettingsStore';

/** The signed-in account, or null while signed out. */
export function currentAccount(auth: AuthFields): string | null {
  return auth.token !== null && auth.userId !== null ? accountKey(auth.serverUrl, auth.userId) : null;
}

// The per-account stores follow the sign-in store as it changes (before React draws the change),
// and the page's language follows the settings.
function follow() {
  const account = currentAccount(useAuthStore.getState());
  useUserSettingsStore.getState().selectAccount(account);
  useMachineMarksStore.getState().selectAccount(account);
}

follow();
applyLanguage(useUserSettingsStore.getState().settings.language);
useAuthStore.subscribe(follow);
useUserSettingsStore.subscribe((state, previous) => {
  if (state.settings.language !== previous.settings.language) applyLanguage(state.settings.language);
});
