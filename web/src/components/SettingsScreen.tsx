import { useState, type ReactNode } from 'react';
import { ArrowLeft } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Link } from 'react-router';

import { LANGUAGE_NAMES, LANGUAGES, systemLanguage, type LanguageChoice } from '../i18n';
import { inApplicationWindow } from '../lib/bridge/transport';
import { RELEASE_CHORDS, releaseChordLabel, type ReleaseChord } from '../lib/session/releaseChord';
import { SCALING_MODES, type ScalingMode } from '../lib/session/viewport';
import { useUserSettingsStore } from '../stores/userSettingsStore';
import { ChooseFolderButton } from './ChooseFolderButton';

const SCALING_KEYS: Record<ScalingMode, 'settings.scalingFit' | 'settings.scalingActual' | 'settings.scalingFill'> = {
  fit: 'settings.scalingFit',
  actual: 'settings.scalingActual',
  fill: 'settings.scalingFill',
};

/** The signed-in account's settings; every change is kept and applies at once. */
export function SettingsScreen() {
  const { t } = useTranslation();
  const settings = useUserSettingsStore((state) => state.settings);
  const change = useUserSettingsStore((state) => state.change);
  const reset = useUserSettingsStore((state) => state.reset);
  // Only the window has a folder chooser; in a browser the browser decides where downloads go.
  const [inWindow] = useState(inApplicationWindow);

  return (
    <div className="mx-auto max-w-2xl">
      <div className="mb-6 flex items-center gap-3">
        <Link
          to="/"
          title={t('settings.back')}
          aria-label={t('settings.back')}
          className="rounded-lg p-2 text-surface-400 transition-colors hover:bg-surface-800 hover:text-white"
        >
          <ArrowLeft size={16} aria-hidden="true" />
        </Link>
        <h2 className="text-xl font-semibold">{t('settings.title')}</h2>
      </div>
      <div className="flex flex-col divide-y divide-surface-800 rounded-xl border border-surface-800 bg-surface-900/40">
        <Row label={t('settings.language')} id="setting-language">
          <select
            id="setting-language"
            className="field w-56"
            value={settings.language}
            onChange={(event) => change({ language: event.target.value as LanguageChoice })}
          >
            <option value="system">{t('settings.languageSystem', { language: LANGUAGE_NAMES[systemLanguage()] })}</option>
            {LANGUAGES.map((language) => (
              <option key={language} value={language}>
                {LANGUAGE_NAMES[language]}
              </option>
            ))}
          </select>
        </Row>
        <Row label={t('settings.scaling')} id="setting-scaling">
          <select
            id="setting-scaling"
            className="field w-56"
            value={settings.defaultScaling}
            onChange={(event) => change({ defaultScaling: event.target.value as ScalingMode })}
          >
            {SCALING_MODES.map((mode) => (
              <option key={mode} value={mode}>
                {t(SCALING_KEYS[mode])}
              </option>
            ))}
          </select>
        </Row>
        <Toggle label={t('settings.startWithSound')} id="setting-sound" on={settings.startWithSound} set={(on) => change({ startWithSound: on })} />
        <Toggle label={t('settings.showFigures')} id="setting-figures" on={settings.showFigures} set={(on) => change({ showFigures: on })} />
        <Toggle
          label={t('settings.commandAsControl')}
          id="setting-command"
          on={settings.commandAsControl}
          set={(on) => change({ commandAsControl: on })}
        />
        <Row label={t('settings.releaseChord')} id="setting-chord">
          <select
            id="setting-chord"
            className="field w-56"
            value={settings.releaseChord}
            onChange={(event) => change({ releaseChord: event.target.value as ReleaseChord })}
          >
            {RELEASE_CHORDS.map((chord) => (
              <option key={chord} value={chord}>
                {releaseChordLabel(chord)}
              </option>
            ))}
          </select>
        </Row>
        <Row label={t('settings.recordingsFolder')} id="setting-folder" hint={t('settings.recordingsFolderHint')}>
          <div className="flex max-w-sm flex-wrap items-center justify-end gap-2">
            <input
              id="setting-folder"
              type="text"
              className="field w-56"
              value={settings.recordingsFolder}
              maxLength={4096}
              onChange={(event) => change({ recordingsFolder: event.target.value })}
            />
            {inWindow && (
              <ChooseFolderButton current={settings.recordingsFolder} onChosen={(folder) => change({ recordingsFolder: folder })} />
            )}
          </div>
        </Row>
      </div>
      <div className="mt-4 flex items-center justify-between gap-4">
        <p className="text-xs text-surface-500">{t('settings.saved')}</p>
        <button
          type="button"
          onClick={reset}
          className="rounded-lg border border-surface-700 bg-surface-800 px-3 py-1.5 text-sm text-surface-300 transition-colors hover:border-surface-600 hover:text-white"
        >
          {t('settings.reset')}
        </button>
      </div>
    </div>
  );
}

function Row({ label, id, hint, children }: { label: string; id: string; hint?: string; children: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-4 px-4 py-3">
      <div className="min-w-0">
        <label htmlFor={id} className="text-sm text-white">
          {label}
        </label>
        {hint && <p className="mt-0.5 text-[11px] text-surface-400">{hint}</p>}
      </div>
      {children}
    </div>
  );
}

function Toggle({ label, id, on, set }: { label: string; id: string; on: boolean; set: (on: boolean) => void }) {
  return (
    <Row label={label} id={id}>
      <input id={id} type="checkbox" className="h-4 w-4 accent-accent" checked={on} onChange={(event) => set(event.target.checked)} />
    </Row>
  );
}
