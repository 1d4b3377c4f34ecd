import { afterEach, describe, expect, it } from 'vitest';

import { applyLanguage } from '../../i18n';
import { sameSessionText, sessionText, writeSessionText, type SessionText } from './sessionText';

afterEach(() => applyLanguage('en'));

describe('session texts', () => {
  const countdown = (seconds: number) => sessionText('status.reconnectingNext', { attempt: 2, seconds });

  // The screen redraws only when what it says changes: a countdown that moves is a change.
  it.each<[string, SessionText | null, SessionText | null, boolean]>([
    ['the same key without values', sessionText('status.streamEnded'), sessionText('status.streamEnded'), true],
    ['the same values', countdown(5), countdown(5), true],
    ['a value that moved', countdown(5), countdown(4), false],
    ['another key', sessionText('status.streamEnded'), sessionText('status.receivingFrames'), false],
    ['a value more', sessionText('connection.gaveUp', { minutes: 2 }), sessionText('connection.gaveUp', { minutes: 2, error: 'x' }), false],
    ['nothing and nothing', null, null, true],
    ['nothing and a text', null, sessionText('connection.lost'), false],
  ])('%s', (_name, a, b, same) => {
    expect(sameSessionText(a, b)).toBe(same);
    expect(sameSessionText(b, a)).toBe(same);
  });

  it('is written in the page language, or in English when asked, numbers and error texts included', () => {
    applyLanguage('de');
    const text = sessionText('connection.gaveUpBecause', { minutes: 2, error: 'Machine is offline' });
    expect(writeSessionText(text)).toBe('2 Minuten lang keine neue Verbindung möglich: Machine is offline');
    expect(writeSessionText(text, 'en')).toBe('Could not reconnect for 2 minutes: Machine is offline');
    expect(writeSessionText(countdown(15), 'fr')).toBe('Reconnexion (tentative 2, prochain essai dans 15 s)');
  });
});
