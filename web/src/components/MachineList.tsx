import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { Monitor, RefreshCw, Search } from 'lucide-react';

import { apiCreateSession, type MachineInfo } from '../lib/api';
import { withTimeout } from '../lib/callTimeout';
import { countLine, filterMachines, onlineFirst } from '../lib/machines';
import { beginStart, markStart } from '../lib/session/startMarks';
import { prepareSpareDecoder } from './session/decoderWarmUp';
import { startStreamAhead } from './session/streamConnection';
import { useMachinePolling } from '../hooks/useMachinePolling';
import { useAuthStore } from '../stores/authStore';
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
  const [search, setSearch] = useState('');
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

  const shown = onlineFirst(filterMachines(machines, search));

  async function connect(machine: MachineInfo) {
    if (token === null || connecting.current) return;
    connecting.current = true;
    beginStart();
    setConnectingId(machine.id);
    setFailure(null);
    const current = () => onScreen.current && useAuthStore.getState().token === token;
    try {
      const session = await withTimeout(apiCreateSession(serverUrl, token, machine.id), CREATE_SESSION_TIMEOUT_MS);
      if (!current()) return;
      markStart('session-created');
      startStreamAhead(serverUrl, token, session.session_id);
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
    <div>
      <div className="mb-6 flex items-center justify-between gap-4">
        <div>
          <h2 className="text-xl font-semibold">My Computers</h2>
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
              type="text"
              placeholder="Search machines..."
              aria-label="Search machines"
              value={search}
              onChange={(event) => setSearch(event.target.value)}
              className="w-64 rounded-lg border border-surface-700 bg-surface-800 py-2 pr-3 pl-9 text-sm text-white transition-colors placeholder:text-surface-500 focus:border-accent focus:ring-1 focus:ring-accent"
            />
          </div>
          <button
            type="button"
            title="Refresh"
            aria-label="Refresh"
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
          Could not connect to {failure.machineName}: {failure.error}
        </p>
      )}
      {machines.length === 0 ? (
        <EmptyState />
      ) : (
        shown.length > 0 && (
          <div className="mx-auto max-w-2xl overflow-hidden rounded-xl border border-surface-800 bg-surface-900/40">
            {shown.map((machine) => (
              <MachineCard
                key={machine.id}
                machine={machine}
                connecting={machine.id === connectingId}
                onConnect={connect}
              />
            ))}
          </div>
        )
      )}
    </div>
  );
}

function EmptyState() {
  return (
    <div className="flex flex-col items-center py-20 text-center">
      <Monitor size={48} aria-hidden="true" className="mb-4 text-surface-600" />
      <h3 className="text-lg font-medium text-white">No computers added yet</h3>
      <p className="mt-2 max-w-md text-sm leading-relaxed text-surface-400">
        To access a computer remotely, install Orvanta on it first. Download the agent, run it on the
        computer you want to control, and sign in with this same account.
      </p>
      <p className="mt-4 text-xs text-surface-500">Once installed, your computer will appear here automatically</p>
    </div>
  );
}
