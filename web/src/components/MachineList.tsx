import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { Monitor, RefreshCw, Search } from 'lucide-react';
import { useTranslation } from 'react-i18next';

import { apiCreateSession, type MachineInfo } from '../lib/api';
import { withTimeout } from '../lib/callTimeout';
import { countLine } from '../lib/machines';
import { shownMachines, type ListView } from '../lib/machineOrder';
import { askPicturePathAhead } from '../lib/session/picturePath';
import { beginStart, markStart } from '../lib/session/startMarks';
import { useListKeys } from '../hooks/useListKeys';
import { useVisibleRows } from '../hooks/useVisibleRows';
import { prepareSpareDecoder } from './session/decoderWarmUp';
import { startStreamAhead } from './session/streamConnection';
import { useMachinePolling } from '../hooks/useMachinePolling';
import { useAuthStore } from '../stores/authStore';
import { useMachineMarksStore } from '../stores/machineMarksStore';
import { useSessionStore } from '../stores/sessionStore';
import { MachineCard } from './MachineCard';

/** A create_session that has not answered by then is abandoned: the row is clickable again. */
export const CREATE_SESSION_TIMEOUT_MS = 15_000;

interface ConnectFailure {
  machineName: string;
  error: string;
}

export function MachineList() {
  const serverUrl = useAuthStore((state) => state.serverUrl);
  const token = useAuthStore((state) => state.token);
  const machines = useSessionStore((state) => state.machines);
  const starred = useMachineMarksStore((state) => state.starred);
  const recent = useMachineMarksStore((state) => state.recent);
  const toggleStar = useMachineMarksStore((state) => state.toggleStar);
  const [search, setSearch] = useState('');
  const [view, setView] = useState<ListView>('all');
  const { t } = useTranslation();
  const searchField = useRef<HTMLInputElement>(null);
  const listPanel = useRef<HTMLDivElement>(null);
  const keys = useListKeys(searchField, listPanel);
  const { refreshing, refresh } = useMachinePolling();
  const navigate = useNavigate();
  // One connect at a time: a double click would otherwise create two sessions on the server and
  // open the session screen twice, the second start replacing the first one's stream.
  const connecting = useRef(false);
  const [connectingId, setConnectingId] = useState<string | null>(null);
  const [failure, setFailure] = useState<ConnectFailure | null>(null);
  // Answers that arrive after the screen was left (signed out, or gone elsewhere) change nothing.
  const onScreen = useRef(true);
  // The next session's decoder gets ready while the user picks a machine.
  useEffect(() => prepareSpareDecoder(), []);
  useEffect(() => {
    onScreen.current = true;
    return () => {
      onScreen.current = false;
    };
  }, []);

  // The list is filtered in the same redraw as the field: deferring it (useDeferredValue) was
  // measured slower in the window, where every extra frame is painted in software.
  const filter = search;
  const shown = useMemo(
    () => shownMachines(machines, filter, view, { starred, recent }),
    [machines, filter, view, starred, recent],
  );
  const starredIds = useMemo(() => new Set(starred), [starred]);
  const visible = useVisibleRows(listPanel, shown.length);

  // Stable across redraws, so that the memoised rows are not drawn again on every keystroke.
  const connectNow = useRef<(machine: MachineInfo) => Promise<void>>(async () => {});
  const onConnect = useCallback((machine: MachineInfo) => void connectNow.current(machine), []);
  connectNow.current = connect;

  async function connect(machine: MachineInfo) {
    if (token === null || connecting.current) return;
    connecting.current = true;
    beginStart();
    askPicturePathAhead();
    setConnectingId(machine.id);
    setFailure(null);
    const current = () => onScreen.current && useAuthStore.getState().token === token;
    try {
      const session = await withTimeout(apiCreateSession(serverUrl, token, machine.id), CREATE_SESSION_TIMEOUT_MS);
      if (!current()) return;
      markStart('session-created');
      startStreamAhead(serverUrl, token, session.session_id);
      useMachineMarksStore.getState().noteConnected(machine.id);
      navigate(
        `/session/${encodeURIComponent(machine.id)}?sessionId=${encodeURIComponent(session.session_id)}`,
      );
    } catch (error) {
      console.error('Failed to create session:', error);
      if (current()) setFailure({ machineName: machine.machine_name, error: error instanceof Error ? error.message : String(error) });
    } finally {
      connecting.current = false;
      if (onScreen.current) setConnectingId(null);
    }
  }

  return (
    <div data-filtered-for={filter}>
      <div className="mb-6 flex items-center justify-between gap-4">
        <div>
          <h2 className="text-xl font-semibold">{t('machines.title')}</h2>
          <p className="text-sm text-surface-400">{countLine(machines)}</p>
        </div>
        <div className="flex items-center gap-3">
          <div className="relative">
            <Search
              size={16}
              aria-hidden="true"
              className="pointer-events-none absolute top-1/2 left-3 -translate-y-1/2 text-surface-500"
            />
            <input
              ref={searchField}
              type="text"
              placeholder={t('machines.search')}
              aria-label={t('machines.searchLabel')}
              aria-keyshortcuts="/ Control+F"
              value={search}
              onChange={(event) => setSearch(event.target.value)}
              onKeyDown={keys.onSearchKeyDown}
              className="w-64 rounded-lg border border-surface-700 bg-surface-800 py-2 pr-3 pl-9 text-sm text-white transition-colors placeholder:text-surface-500 focus:border-accent focus:ring-1 focus:ring-accent"
            />
          </div>
          <button
            type="button"
            title={t('machines.refresh')}
            aria-label={t('machines.refresh')}
            disabled={refreshing}
            onClick={() => void refresh()}
            className="rounded-lg border border-surface-700 bg-surface-800 p-2 text-surface-400 transition-colors hover:border-surface-600 hover:text-white"
          >
            <RefreshCw size={16} aria-hidden="true" className={refreshing ? 'animate-spin' : undefined} />
          </button>
        </div>
      </div>

      {failure && (
        <p
          role="alert"
          data-testid="connect-error"
          className="mx-auto mb-3 max-w-2xl rounded-lg border border-red-500/40 bg-red-500/10 px-4 py-2 text-sm text-red-300"
        >
          {t('machines.connectFailed', { name: failure.machineName, error: failure.error })}
        </p>
      )}
      {machines.length > 0 && (
        <div className="mx-auto mb-3 flex max-w-2xl gap-1" role="group" aria-label={t('machines.title')}>
          {(['all', 'recent'] as const).map((option) => (
            <button
              key={option}
              type="button"
              aria-pressed={view === option}
              onClick={() => setView(option)}
              className={`rounded-md px-3 py-1 text-xs transition-colors ${
                view === option ? 'bg-surface-800 text-white' : 'text-surface-400 hover:text-white'
              }`}
            >
              {t(`machines.${option}`)}
            </button>
          ))}
        </div>
      )}
      {machines.length === 0 ? (
        <EmptyState />
      ) : view === 'recent' && recent.length === 0 ? (
        <p className="mx-auto max-w-2xl py-6 text-center text-sm text-surface-400">{t('machines.noRecent')}</p>
      ) : (
        shown.length > 0 && (
          <div
            ref={listPanel}
            onKeyDown={keys.onListKeyDown}
            data-testid="machine-panel"
            data-shown={shown.length}
            className="mx-auto max-w-2xl overflow-hidden rounded-xl border border-surface-800 bg-surface-900/40"
          >
            {/* Only the rows in view are drawn; the rest keep their space. */}
            {visible.first > 0 && <div style={{ height: visible.first * visible.rowHeight }} aria-hidden="true" />}
            {shown.slice(visible.first, visible.end).map((machine) => (
              <MachineCard
                key={machine.id}
                machine={machine}
                connecting={machine.id === connectingId}
                onConnect={onConnect}
                starred={starredIds.has(machine.id)}
                onToggleStar={toggleStar}
              />
            ))}
            {visible.end < shown.length && (
              <div style={{ height: (shown.length - visible.end) * visible.rowHeight }} aria-hidden="true" />
            )}
          </div>
        )
      )}
    </div>
  );
}

function EmptyState() {
  const { t } = useTranslation();
  return (
    <div className="flex flex-col items-center py-20 text-center">
      <Monitor size={48} aria-hidden="true" className="mb-4 text-surface-600" />
      <h3 className="text-lg font-medium text-white">{t('machines.emptyTitle')}</h3>
      <p className="mt-2 max-w-md text-sm leading-relaxed text-surface-400">{t('machines.emptyText')}</p>
      <p className="mt-4 text-xs text-surface-500">{t('machines.emptyHint')}</p>
    </div>
  );
}
