import { Hourglass } from 'lucide-react';
import { useTranslation } from 'react-i18next';

import { overPicture } from './overPicture';

/** Over the last picture while it stands still waiting for the agent's next key frame. */
export function PictureWaitNotice() {
  const { t } = useTranslation();
  return (
    <div className="pointer-events-none absolute inset-0 z-10 flex items-center justify-center">
      <div
        role="status"
        data-testid="picture-wait"
        className="flex items-center gap-2 rounded-lg border border-surface-700 bg-surface-900/80 px-3 py-1.5 text-xs font-medium text-surface-300 backdrop-blur-[4px] native:bg-surface-900 native:backdrop-blur-none"
        {...overPicture}
      >
        <Hourglass size={14} aria-hidden="true" />
        {t('session.pictureWait')}
      </div>
    </div>
  );
}
