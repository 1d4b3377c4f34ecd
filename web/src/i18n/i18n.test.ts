import { afterEach, describe, expect, it } from 'vitest';

import { countLine, machineDetails } from '../lib/machines';
import { de } from './de';
import { en } from './en';
import { fr } from './fr';
import { applyLanguage, i18n, systemLanguage } from './index';

afterEach(() => applyLanguage('en'));

describe('system language', () => {
  it.each([
    [['de-DE', 'en-US'], 'de'],
    [['fr_CA'], 'fr'],
    [['it-IT', 'fr-FR', 'de'], 'fr'],
    [['pt-BR'], 'en'],
    [[], 'en'],
  ])('%j speaks %s', (preferred, expected) => {
    expect(systemLanguage(preferred)).toBe(expected);
  });
});

// Every key of the English catalogue, as dotted paths.
function keys(catalogue: object, prefix = ''): string[] {
  return Object.entries(catalogue).flatMap(([key, value]) =>
    typeof value === 'object' ? keys(value as object, `${prefix}${key}.`) : [`${prefix}${key}`],
  );
}

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{\{(\w+)\}\}/g)].map((match) => match[1]).sort();
}

describe('catalogues', () => {
  it.each([
    ['German', de],
    ['French', fr],
  ])('%s has every English text, none left empty, with the same placeholders', (_name, catalogue) => {
    expect(keys(catalogue)).toEqual(keys(en));
    for (const key of keys(en)) {
      const text = i18n.getFixedT(catalogue === de ? 'de' : 'fr')(key);
      expect(text.trim()).not.toBe('');
      expect(placeholders(text)).toEqual(placeholders(i18n.getFixedT('en')(key)));
    }
  });
});

describe('machine texts in the page language', () => {
  const seen = '2025-03-07T09:41:05Z';
  const offline = { id: 'm1', machine_name: 'Attic', os_info: null, is_online: false, last_seen: seen };

  it('English keeps the system texts', () => {
    expect(countLine([offline])).toBe('0 of 1 online');
    expect(machineDetails(offline)).toBe(`Unknown OS · Last seen ${new Date(seen).toLocaleDateString('en-US')}`);
  });

  it('German words and a German date', () => {
    applyLanguage('de');
    expect(countLine([offline, { ...offline, id: 'm2', is_online: true }])).toBe('1 von 2 online');
    const date = new Date(seen).toLocaleDateString('de');
    expect(date).toMatch(/^\d{1,2}\.\d{1,2}\.2025$/);
    expect(machineDetails(offline)).toBe(`Unbekanntes System · Zuletzt gesehen am ${date}`);
  });
});
