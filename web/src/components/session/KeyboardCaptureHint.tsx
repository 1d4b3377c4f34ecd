import { useEffect, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { releaseChordLabel } from '../../lib/session/releaseChord';
import { useInputSettingsStore } from '../../stores/inputSettingsStore';
import { useUserSettingsStore } from '../../stores/userSettingsStore';
import { overPicture } from './overPicture';

const FIRST_HINT_MS = 8000;

const box =
  'pointer-events-none rounded-lg border border-surface-700 bg-black/80 px-3 py-1.5 text-xs text-surface-300 backdrop-blur-[4px] native:bg-black native:backdrop-blur-none';

/**
 * Bottom centre, above the figures: the key combination that hands the keyboard to the page, once, the first time
 * a session opens; and, for as long as the keyboard is released, that it is.
 */
export function KeyboardCaptureHint({ captured }: { captured: boolean }) {
  const [firstHint] = useState(() => !useInputSettingsStore.getState().captureHintSeen);
  const [showFirstHint, setShowFirstHint] = useState(firstHint);
  const { t } = useTranslation();
  const chord = releaseChordLabel(useUserSettingsStore((state) => state.settings.releaseChord));

  useEffect(() => {
    if (!firstHint) return;
    useInputSettingsStore.getState().markCaptureHintSeen();
    const timer = window.setTimeout(() => setShowFirstHint(false), FIRST_HINT_MS);
    return () => window.clearTimeout(timer);
  }, [firstHint]);

  // Someone who has used the combination needs no reminder of it when taking the keyboard back.
  useEffect(() => {
    if (!captured) setShowFirstHint(false);
  }, [captured]);

  if (!captured) {
    return (
      <div className={box} role="status" data-testid="keyboard-hint" {...overPicture}>
        {t('session.keyboard.released', { chord })}
      </div>
    );
  }
  if (!showFirstHint) return null;
  return (
    <div className={box} role="status" data-testid="keyboard-hint" {...overPicture}>
      {t('session.keyboard.hint', { chord })}
    </div>
  );
}
