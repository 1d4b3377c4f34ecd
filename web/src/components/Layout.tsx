import type { ReactNode } from 'react';
import { LogOut, Monitor, Settings } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';

import { useAuthStore } from '../stores/authStore';
import { useSessionStore } from '../stores/sessionStore';

export function Layout({ children }: { children: ReactNode }) {
  const username = useAuthStore((state) => state.username);
  const logout = useAuthStore((state) => state.logout);
  const { t } = useTranslation();
  // The machine list belongs to the account that fetched it: the next one to sign in, on this
  // server or another, must not see it, not even until its own first fetch answers.
  const signOut = () => {
    useSessionStore.getState().setMachines([]);
    logout();
  };

  return (
    <div className="flex h-full flex-col">
      <header className="flex shrink-0 items-center justify-between border-b border-surface-700 bg-surface-900 px-6 py-3">
        <div className="flex items-center gap-3">
          <Monitor size={24} className="text-accent" aria-hidden="true" />
          <h1 className="text-lg font-semibold tracking-tight">Orvanta</h1>
        </div>
        <div className="flex items-center gap-4">
          <span className="text-sm text-surface-400">{username}</span>
          <Link
            to="/settings"
            title={t('header.settings')}
            aria-label={t('header.settings')}
            className="rounded-lg p-2 text-surface-400 transition-colors hover:bg-surface-800 hover:text-white"
          >
            <Settings size={16} aria-hidden="true" />
          </Link>
          <button
            type="button"
            title={t('header.signOut')}
            aria-label={t('header.signOut')}
            onClick={signOut}
            className="rounded-lg p-2 text-surface-400 transition-colors hover:bg-surface-800 hover:text-white"
          >
            <LogOut size={16} aria-hidden="true" />
          </button>
        </div>
      </header>
      <main className="min-h-0 flex-1 overflow-auto bg-surface-950 p-6">{children}</main>
    </div>
  );
}
