import { useTranslation } from 'react-i18next';

import { overPicture } from './overPicture';

/** Top left while the session sends no input. */
export function ViewOnlyBadge() {
  const { t } = useTranslation();
  return (
    <div
      data-testid="view-only-badge"
      {...overPicture}
      className="pointer-events-auto flex items-center gap-2 rounded-lg border border-accent/40 bg-accent/20 px-3 py-1.5 text-xs font-medium text-white backdrop-blur-[4px] native:bg-accent-shade native:backdrop-blur-none"
    >
      {t('session.viewOnlyBadge')}
    </div>
  );
}

/** Bottom centre while the browser holds the sound back until the user acts. */
export function EnableSoundButton({ onClick }: { onClick: () => void }) {
  const { t } = useTranslation();
  return (
    <button
      type="button"
      data-testid="enable-sound"
      {...overPicture}
      onClick={onClick}
      className="pointer-events-auto rounded-lg border border-surface-700 bg-surface-900/90 px-3 py-1.5 text-xs font-medium text-surface-300 backdrop-blur-[4px] hover:text-white native:bg-surface-900 native:backdrop-blur-none"
    >
      {t('session.enableSound')}
    </button>
  );
}

/** Below the REC badge once a recording stopped at its size limit, until dismissed. */
export function RecordingLimitNotice({ onDismiss }: { onDismiss: () => void }) {
  const { t } = useTranslation();
  return (
    <div
      role="alert"
      data-testid="recording-notice"
      {...overPicture}
      className="pointer-events-auto max-w-xs rounded-lg border border-danger/40 bg-surface-900/90 px-3 py-2 text-xs text-danger-text native:bg-surface-900"
    >
      {t('session.recordingLimit')}
      <button type="button" className="ml-2 text-surface-300 hover:text-white" onClick={onDismiss}>
        {t('session.dismiss')}
      </button>
    </div>
  );
}
