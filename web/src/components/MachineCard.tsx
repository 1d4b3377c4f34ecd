import type { KeyboardEvent } from 'react';
import { ChevronRight, LoaderCircle, Monitor } from 'lucide-react';

import type { MachineInfo } from '../lib/api';
import { machineDetails } from '../lib/machines';

interface MachineCardProps {
  machine: MachineInfo;
  /** A session is being created for this machine. */
  connecting?: boolean;
  onConnect: (machine: MachineInfo) => void;
}

// One row of the machine list. Online rows connect when clicked (or on Enter/Space when
// focused); offline rows are dimmed by colour, not opacity, so their text keeps a contrast of at
// least 4.5:1, and are inert.
export function MachineCard({ machine, connecting = false, onConnect }: MachineCardProps) {
  const online = machine.is_online;

  function onKeyDown(event: KeyboardEvent<HTMLDivElement>) {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      onConnect(machine);
    }
  }

  return (
    <div
      data-testid="machine-row"
      role={online ? 'button' : undefined}
      tabIndex={online ? 0 : undefined}
      onClick={online ? () => onConnect(machine) : undefined}
      onKeyDown={online ? onKeyDown : undefined}
      aria-busy={connecting || undefined}
      className={`group flex items-center gap-3 border-b border-surface-800 px-4 py-3 transition-colors last:border-b-0 ${
        online ? 'cursor-pointer hover:bg-accent/5' : ''
      }`}
    >
      <div
        className={`flex h-8 w-8 shrink-0 items-center justify-center rounded-lg ${
          online ? 'bg-accent/10 text-accent' : 'bg-surface-800 text-surface-400'
        }`}
      >
        <Monitor size={16} aria-hidden="true" />
      </div>
      <div className="min-w-0 flex-1">
        <div className={`truncate text-sm font-medium ${online ? 'text-white' : 'text-surface-300'}`}>{machine.machine_name}</div>
        <div className={`truncate text-[11px] ${online ? 'text-surface-500' : 'text-surface-400'}`}>{machineDetails(machine)}</div>
      </div>
      <div className="flex shrink-0 items-center gap-1.5">
        <span
          className={`h-1.5 w-1.5 rounded-full ${
            online ? 'bg-online shadow-[0_0_0_3px_rgba(16,185,129,0.15)]' : 'bg-surface-600'
          }`}
        />
        <span className={`text-[11px] ${online ? 'text-online' : 'text-surface-400'}`}>
          {online ? 'Online' : 'Offline'}
        </span>
      </div>
      {connecting && (
        <span className="flex shrink-0 items-center gap-1.5 text-[11px] text-accent" data-testid="row-connecting">
          <LoaderCircle size={16} aria-hidden="true" className="animate-spin" />
          Connecting...
        </span>
      )}
      {online && !connecting && (
        <ChevronRight
          size={16}
          aria-hidden="true"
          className="shrink-0 -translate-x-1 text-accent opacity-0 transition-all group-hover:translate-x-0 group-hover:opacity-100"
        />
      )}
    </div>
  );
}
