import { useTranslation } from 'react-i18next';

import { overPicture } from './overPicture';
import type { WindowRecordingNotice } from './useWindowRecording';

/** Below the REC badge's place while the window's recording waits for the next key frame. */
export function RecordingWaitNotice() {
  const { t } = useTranslation();
  return (
    <div
      role="status"
      data-testid="recording-wait"
      {...overPicture}
      className="pointer-events-auto max-w-xs rounded-lg border border-surface-700 bg-surface-900/90 px-3 py-2 text-xs text-surface-300 backdrop-blur-[4px] native:bg-surface-900 native:backdrop-blur-none"
    >
      {t('session.recording.waiting')}
    </div>
  );
}

/** Where the window's recording went, or why it ended or did not start, until dismissed. */
export function RecordingOutcomeNotice({ notice, onDismiss }: { notice: WindowRecordingNotice; onDismiss: () => void }) {
  const { t } = useTranslation();
  const trouble = notice.kind !== 'saved';
  const lines: string[] = [];
  switch (notice.kind) {
    case 'saved':
      lines.push(t('session.recording.saved', { path: notice.path }));
      break;
    case 'stopped':
      lines.push(notice.cause === 'connection_lost' ? t('session.recording.connectionLost') : notice.text);
      if (notice.path !== null) lines.push(t('session.recording.saved', { path: notice.path }));
      break;
    case 'refused':
      lines.push(t(notice.action === 'start' ? 'session.recording.startFailed' : 'session.recording.stopFailed', { error: notice.text }));
      break;
  }
  return (
    <div
      role={trouble ? 'alert' : 'status'}
      data-testid="recording-outcome"
      data-kind={notice.kind}
      {...overPicture}
      className={`pointer-events-auto max-w-xs rounded-lg border bg-surface-900/90 px-3 py-2 text-xs native:bg-surface-900 ${
        trouble ? 'border-danger/40 text-danger-text' : 'border-surface-700 text-surface-300'
      }`}
    >
      {lines.map((line) => (
        // Paths break anywhere: a long one must not widen the notice past the window.
        <p key={line} className="break-all">
          {line}
        </p>
      ))}
      <button type="button" className="mt-1 text-surface-300 hover:text-white" onClick={onDismiss}>
        {t('session.dismiss')}
      </button>
    </div>
  );
}
