// Figures as the page's language writes them. Formatters are kept per locale: the session
// screen's figures are written anew every second.
import { currentLocale } from './index';

const numberFormats = new Map<string, Intl.NumberFormat>();
const pluralRules = new Map<string, Intl.PluralRules>();

function numberFormat(locale: string, key: string, options: Intl.NumberFormatOptions): Intl.NumberFormat {
  const cacheKey = `${locale}|${key}`;
  let format = numberFormats.get(cacheKey);
  if (!format) {
    format = new Intl.NumberFormat(locale, options);
    numberFormats.set(cacheKey, format);
  }
  return format;
}

/**
 * `value` with exactly `fractionDigits` decimals. No grouping: the English figures never had any
 * ("12000 frames"), and a figure that jumps between "999" and "1,000" is harder to read.
 */
export function formatNumber(value: number, fractionDigits = 0, locale = currentLocale()): string {
  // Rounded by `toFixed` first: Intl rounds the shortest decimal form (0.15 to "0.2") where
  // `toFixed`, which the English figures always used, rounds the binary value (0.15 to "0.1").
  return numberFormat(locale, `n${fractionDigits}`, {
    useGrouping: false,
    minimumFractionDigits: fractionDigits,
    maximumFractionDigits: fractionDigits,
  }).format(Number(value.toFixed(fractionDigits)));
}

/** A whole percentage (42 for 42 %) with the language's sign and spacing: "42%", "42 %". */
export function formatPercent(wholePercent: number, locale = currentLocale()): string {
  return numberFormat(locale, 'percent', { style: 'percent', useGrouping: false, maximumFractionDigits: 0 }).format(
    wholePercent / 100,
  );
}

/**
 * Which of a text's two forms a count takes: "one" for what the language counts as one (French
 * also counts 0 so), "other" for everything else.
 */
export function pluralForm(count: number, locale = currentLocale()): 'one' | 'other' {
  let rules = pluralRules.get(locale);
  if (!rules) {
    rules = new Intl.PluralRules(locale);
    pluralRules.set(locale, rules);
  }
  return rules.select(count) === 'one' ? 'one' : 'other';
}
