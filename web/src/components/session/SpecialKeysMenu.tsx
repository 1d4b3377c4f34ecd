import { Check, Keyboard } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { apiSendInput } from '../../lib/api';
import { SPECIAL_KEYS, specialKeyLabel, specialKeyMessages, type SpecialKey } from '../../lib/session/specialKeys';
import { useInputSettingsStore } from '../../stores/inputSettingsStore';
import { useUserSettingsStore } from '../../stores/userSettingsStore';
import { overPicture } from './overPicture';

// One call at a time: the backend does not order concurrent commands, and a combination's
// releases must not overtake its presses, nor one combination mix with the next.
let sending: Promise<void> = Promise.resolve();

function sendCombination(special: SpecialKey): Promise<void> {
  sending = sending.then(async () => {
    for (const message of specialKeyMessages(special)) {
      await apiSendInput(message).catch((error) => console.error('Special keys error:', error));
    }
  });
  return sending;
}

const itemLook = 'flex w-full items-center gap-2 rounded-md px-3 py-1.5 text-left text-xs text-surface-300 hover:bg-surface-700 hover:text-white';

/**
 * The toolbar's keyboard menu: combinations the local system would take, and "Cmd as Ctrl".
 * With `combinationsDisabled` (view only) the combinations are shown but send nothing.
 */
export function SpecialKeysMenu({ combinationsDisabled = false }: { combinationsDisabled?: boolean }) {
  const { t } = useTranslation();
  const [open, setOpen] = useState(false);
  const commandAsControl = useInputSettingsStore((state) => state.commandAsControl);
  // Kept with the account's settings, which pass it on to the key handling.
  const setCommandAsControl = (on: boolean) => useUserSettingsStore.getState().change({ commandAsControl: on });
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const closeOutside = (event: MouseEvent) => {
      if (!root.current?.contains(event.target as Node)) setOpen(false);
    };
    window.addEventListener('mousedown', closeOutside);
    return () => window.removeEventListener('mousedown', closeOutside);
  }, [open]);

  return (
    <div ref={root} className="relative">
      <button
        type="button"
        title={t('session.specialKeys.menu')}
        aria-label={t('session.specialKeys.menu')}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
        className="rounded-lg p-1.5 text-surface-400 transition-colors hover:bg-surface-700 hover:text-white"
      >
        <Keyboard size={16} />
      </button>
      {open && (
        <div
          role="menu"
          aria-label={t('session.specialKeys.menu')}
          className="absolute top-full left-1/2 mt-3 w-48 -translate-x-1/2 rounded-lg border border-surface-700 bg-surface-900/95 p-1 shadow-2xl backdrop-blur-[4px] native:bg-surface-900 native:backdrop-blur-none"
          {...overPicture}
        >
          {SPECIAL_KEYS.map((special) => (
            <button
              key={special.codes.join('+')}
              type="button"
              role="menuitem"
              disabled={combinationsDisabled}
              title={combinationsDisabled ? t('session.specialKeys.notSent') : undefined}
              className={`${itemLook} disabled:cursor-not-allowed disabled:opacity-50 disabled:hover:bg-transparent`}
              onClick={() => {
                setOpen(false);
                if (combinationsDisabled) return;
                void sendCombination(special);
              }}
            >
              {specialKeyLabel(special)}
            </button>
          ))}
          <div className="my-1 h-px bg-surface-700" />
          <button
            type="button"
            role="menuitemcheckbox"
            aria-checked={commandAsControl}
            title={t('session.specialKeys.commandAsControlTitle')}
            className={itemLook}
            onClick={() => setCommandAsControl(!commandAsControl)}
          >
            <span className="w-3">{commandAsControl && <Check size={12} />}</span>
            {t('session.specialKeys.commandAsControl')}
          </button>
        </div>
      )}
    </div>
  );
}
