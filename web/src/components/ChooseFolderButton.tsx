import { useState } from 'react';
import { useTranslation } from 'react-i18next';

import { apiChooseFolder } from '../lib/api';

/**
 * Opens the system's folder chooser at `current` and hands on the folder picked; a cancel changes
 * nothing. The chooser may stay open for minutes: the call has no time limit, and the button waits
 * for it.
 */
export function ChooseFolderButton({ current, onChosen }: { current: string; onChosen: (folder: string) => void }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const choose = async () => {
    setOpen(true);
    setError(null);
    try {
      const folder = await apiChooseFolder(current);
      if (folder !== null) onChosen(folder);
    } catch (failure) {
      console.error('Folder chooser error:', failure);
      setError(failure instanceof Error ? failure.message : String(failure));
    } finally {
      setOpen(false);
    }
  };

  return (
    <>
      <button
        type="button"
        title={t('settings.chooseFolderTitle')}
        disabled={open}
        onClick={() => void choose()}
        className="rounded-lg border border-surface-700 bg-surface-800 px-3 py-1.5 text-sm text-surface-300 transition-colors hover:border-surface-600 hover:text-white disabled:opacity-40"
      >
        {t('settings.chooseFolder')}
      </button>
      {error !== null && (
        <p role="alert" className="basis-full text-right text-[11px] text-danger-text">
          {error}
        </p>
      )}
    </>
  );
}
