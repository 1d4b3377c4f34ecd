import { RotateCw } from 'lucide-react';
import { useTranslation } from 'react-i18next';

import type { ConnectionDescription } from '../../lib/session/connectionState';
import { writeSessionText } from '../../lib/session/sessionText';
import { overPicture } from './overPicture';

export interface ConnectionOverlayProps {
  connection: ConnectionDescription;
  onReconnect: () => void;
}

/**
 * While the stream is lost or has ended: what happened and what the page is doing about it,
 * over the dimmed last picture, with "Reconnect" where trying again can help.
 */
export function ConnectionOverlay({ connection, onReconnect }: ConnectionOverlayProps) {
  const { t } = useTranslation();
  if (connection.notice === null && !connection.canReconnect) return null;
  return (
    <div className="pointer-events-none absolute inset-0 z-10 flex items-center justify-center">
      <div
        data-testid="connection-overlay"
        role="status"
        className="pointer-events-auto flex max-w-md flex-col items-center gap-3 rounded-xl border border-surface-700 bg-surface-900/90 px-6 py-4 text-center shadow-2xl backdrop-blur-[4px] native:bg-surface-900 native:backdrop-blur-none"
        {...overPicture}
      >
        <p className="text-sm font-medium text-white" data-testid="connection-status">
          {writeSessionText(connection.status)}
        </p>
        {connection.notice !== null && <p className="text-xs text-surface-400">{writeSessionText(connection.notice)}</p>}
        {connection.canReconnect && (
          <button
            type="button"
            onClick={onReconnect}
            className="flex items-center gap-2 rounded-lg bg-accent px-3 py-1.5 text-xs font-medium text-white transition-colors hover:bg-accent-hover"
          >
            <RotateCw size={14} aria-hidden="true" />
            {t('session.connection.reconnect')}
          </button>
        )}
      </div>
    </div>
  );
}
