import { ShieldAlert } from 'lucide-react';
import { useTranslation } from 'react-i18next';

import { overPicture } from './overPicture';

export interface DowngradeWarningProps {
  machineName: string;
  onConnectAnyway: () => void;
  onDisconnect: () => void;
}

/** Over the whole screen, in place of the picture: the channel is weaker than last time. */
export function DowngradeWarning({ machineName, onConnectAnyway, onDisconnect }: DowngradeWarningProps) {
  const { t } = useTranslation();
  return (
    <div
      className="absolute inset-0 z-40 flex items-center justify-center bg-surface-950 p-6"
      data-testid="downgrade-warning"
      {...overPicture}
    >
      <div
        role="alertdialog"
        aria-labelledby="downgrade-title"
        aria-describedby="downgrade-body"
        className="max-w-lg rounded-xl border border-fair/40 bg-surface-900 p-6 shadow-2xl"
      >
        <div className="mb-3 flex items-center gap-3">
          <ShieldAlert size={24} className="shrink-0 text-fair" aria-hidden="true" />
          <h2 id="downgrade-title" className="text-lg font-semibold text-white">
            {t('downgrade.title')}
          </h2>
        </div>
        <p id="downgrade-body" className="text-sm leading-relaxed text-surface-300">
          {t('downgrade.body', { machine: machineName })}
        </p>
        <p className="mt-3 text-xs text-surface-400">{t('downgrade.advice')}</p>
        <div className="mt-6 flex justify-end gap-3">
          <button
            type="button"
            onClick={onConnectAnyway}
            className="rounded-lg border border-surface-700 bg-surface-800 px-4 py-2 text-sm text-surface-300 transition-colors hover:border-surface-600 hover:text-white"
          >
            {t('downgrade.connectAnyway')}
          </button>
          {/* The safe choice is the default one. */}
          <button type="button" autoFocus onClick={onDisconnect} className="btn-primary px-4 py-2 text-sm">
            {t('downgrade.disconnect')}
          </button>
        </div>
      </div>
    </div>
  );
}
