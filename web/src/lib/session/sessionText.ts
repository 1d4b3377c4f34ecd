// What the session screen says about its stream, as a catalogue key with its values rather than
// as finished text: the state machines decide what is said, the screen writes it in the page's
// language, and `data-status` carries it in English, which the tests and scripts that watch the
// stream read whatever language the page speaks.
import { currentLocale, i18n, type Language } from '../../i18n';
import type { Catalogue } from '../../i18n/en';
import { formatNumber } from '../../i18n/numbers';

type Texts = Catalogue['session'];
export type SessionTextKey =
  | `status.${keyof Texts['status'] & string}`
  | `connection.${keyof Texts['connection'] & string}`;

export interface SessionText {
  readonly key: SessionTextKey;
  /** Numbers are written in the language's way; strings (an error's text) go in as they are. */
  readonly values?: Readonly<Record<string, string | number>>;
}

export function sessionText(key: SessionTextKey, values?: Record<string, string | number>): SessionText {
  return values === undefined ? { key } : { key, values };
}

export function sameSessionText(a: SessionText | null, b: SessionText | null): boolean {
  if (a === null || b === null) return a === b;
  if (a.key !== b.key) return false;
  const aValues = Object.entries(a.values ?? {});
  const bValues = b.values ?? {};
  return aValues.length === Object.keys(bValues).length && aValues.every(([name, value]) => bValues[name] === value);
}

/** The text in `language`, by default the page's. */
export function writeSessionText(text: SessionText, language?: Language): string {
  const locale = language ?? currentLocale();
  const values: Record<string, string> = {};
  for (const [name, value] of Object.entries(text.values ?? {})) {
    values[name] = typeof value === 'number' ? formatNumber(value, 0, locale) : value;
  }
  const t = language ? i18n.getFixedT(language) : i18n.t;
  return t(`session.${text.key}`, values);
}
