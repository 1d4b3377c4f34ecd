import i18next from 'i18next';
import { initReactI18next } from 'react-i18next';

import { de } from './de';
import { en } from './en';
import { fr } from './fr';

export const LANGUAGES = ['en', 'de', 'fr'] as const;
export type Language = (typeof LANGUAGES)[number];
/** What the user chose: a language, or whatever the system speaks. */
export type LanguageChoice = Language | 'system';

export const LANGUAGE_NAMES: Record<Language, string> = { en: 'English', de: 'Deutsch', fr: 'Français' };

/** The first of the system's languages the page speaks; English when none. */
export function systemLanguage(preferred: readonly string[] = navigatorLanguages()): Language {
  for (const tag of preferred) {
    const base = tag.toLowerCase().split(/[-_]/)[0];
    const found = LANGUAGES.find((language) => language === base);
    if (found) return found;
  }
  return 'en';
}

function navigatorLanguages(): readonly string[] {
  if (typeof navigator === 'undefined') return [];
  return navigator.languages?.length ? navigator.languages : [navigator.language];
}

// Initialised synchronously with every catalogue built in, so the first render already has its
// texts (no loading state, no flash of keys).
export const i18n = i18next.createInstance();
void i18n.use(initReactI18next).init({
  resources: { en: { translation: en }, de: { translation: de }, fr: { translation: fr } },
  lng: systemLanguage(),
  fallbackLng: 'en',
  supportedLngs: [...LANGUAGES],
  interpolation: { escapeValue: false }, // React escapes
  initAsync: false,
  returnNull: false,
});

export function resolveLanguage(choice: LanguageChoice): Language {
  return choice === 'system' ? systemLanguage() : choice;
}

export function applyLanguage(choice: LanguageChoice): void {
  const language = resolveLanguage(choice);
  if (i18n.language !== language) void i18n.changeLanguage(language);
  if (typeof document !== 'undefined') document.documentElement.lang = language;
}

/** The locale for dates and figures (`Intl`): the page's language as the system writes it. */
export function currentLocale(): string {
  const language = i18n.language as Language;
  // "de-AT" keeps its regional formats when the page speaks German.
  const regional = navigatorLanguages().find((tag) => tag.toLowerCase().split(/[-_]/)[0] === language);
  return regional ?? language;
}
