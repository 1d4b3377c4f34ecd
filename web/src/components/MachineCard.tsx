import { memo, type KeyboardEvent } from 'react';
import { ChevronRight, LoaderCircle, Monitor, Star } from 'lucide-react';
import { useTranslation } from 'react-i18next';

import type { MachineInfo } from '../lib/api';
import { machineDetails } from '../lib/machines';

interface MachineCardProps {
  machine: MachineInfo;
  /** A session is being created for this machine. */
  connecting?: boolean;
  onConnect: (machine: MachineInfo) => void;
  /** Pinned to the top of the list. */
  starred?: boolean;
  /** Without it the row has no star button. */
  onToggleStar?: (machineId: string) => void;
}

// One row of the machine list. Online rows connect when clicked (or on Enter/Space when
// focused); offline rows are dimmed by colour, not opacity, so their text keeps a contrast of at
// least 4.5:1, and are inert, though the arrow keys still stop on them. The star beside the row
// pins the machine to the top. Memoised: typing in the search field redraws only rows that change.
export const MachineCard = memo(function MachineCard({
  machine,
  connecting = false,
  onConnect,
  starred = false,
  onToggleStar,
}: MachineCardProps) {
  const { t } = useTranslation();
  const online = machine.is_online;

  function onKeyDown(event: KeyboardEvent<HTMLDivElement>) {
    if (!online) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      onConnect(machine);
    }
  }

  return (
    <div className="flex items-center border-b border-surface-800 last:border-b-0" data-testid="machine-entry">
      <div
        data-testid="machine-row"
        data-machine-id={machine.id}
        role={online ? 'button' : undefined}
        tabIndex={online ? 0 : -1}
        onClick={online ? () => onConnect(machine) : undefined}
        onKeyDown={onKeyDown}
        aria-busy={connecting || undefined}
        className={`group flex min-w-0 flex-1 items-center gap-3 px-4 py-3 transition-colors focus:outline-none focus-visible:bg-accent/10 ${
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
            {online ? t('machines.online') : t('machines.offline')}
          </span>
        </div>
        {connecting && (
          <span className="flex shrink-0 items-center gap-1.5 text-[11px] text-accent" data-testid="row-connecting">
            <LoaderCircle size={16} aria-hidden="true" className="animate-spin" />
            {t('machines.connecting')}
          </span>
        )}
        {online && !connecting && (
          <ChevronRight
            size={16}
            aria-hidden="true"
            className="shrink-0 -translate-x-1 text-accent opacity-0 transition-all group-hover:translate-x-0 group-hover:opacity-100 group-focus-visible:translate-x-0 group-focus-visible:opacity-100"
          />
        )}
      </div>
      {onToggleStar && (
        <button
          type="button"
          tabIndex={-1}
          aria-pressed={starred}
          aria-label={starred ? t('machines.unstar', { name: machine.machine_name }) : t('machines.star', { name: machine.machine_name })}
          title={starred ? t('machines.unstar', { name: machine.machine_name }) : t('machines.star', { name: machine.machine_name })}
          data-testid="star"
          onClick={() => onToggleStar(machine.id)}
          className={`mr-3 shrink-0 rounded-md p-1.5 transition-colors hover:bg-surface-800 ${
            starred ? 'text-fair' : 'text-surface-500 hover:text-white'
          }`}
        >
          <Star size={14} aria-hidden="true" fill={starred ? 'currentColor' : 'none'} />
        </button>
      )}
    </div>
  );
});
